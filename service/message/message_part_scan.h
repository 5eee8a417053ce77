// Scanning one message through the engine adapter: the body and each attachment handed
// over as memory, the request's action on an infected part, and each detection and engine
// error reported to the message scanner. Runs on the scanner's worker.
#pragma once
#include <stdint.h>

#include "message/mapi_message.h"
#include "message/message_events.h"
#include "qnvseng.h"

class MessagePartScanner {
 public:
  // qnv and session belong to the caller and outlive this object; texts may be null (every
  // text then empty).
  MessagePartScanner(QnvApi* qnv, QnvSession* session, MessageScanEvents* events, MessageTextSource texts,
                     void* textUser);

  // The message the next ScanMessage works on, and its entry id (an id longer than a
  // reference holds is kept as length 0).
  void SetMessage(MapiMessage* message, const uint8_t* entryId, uint64_t entryIdLength);
  // Walk results: -1 go on, -2 abort, -3 skip, -4 error.
  int ScanMessage(int scope, int action);
  int ScanPart(int partKind, int action);

 private:
  static int OnDetection(void* user, QnvSession* session, const WCHAR* path, const WCHAR* text);
  static int OnError(void* user, int32_t* code);
  int ActOnPart(int action);
  void Text(int id, WCHAR* out, int units);
  void MessageText(WCHAR* out, int units);

  QnvApi* qnv_;
  QnvSession* session_;
  MessageScanEvents* events_;
  MessageTextSource texts_;
  void* textUser_;
  MapiMessage* message_ = nullptr;
  uint32_t entryIdLength_ = 0;
  uint8_t entryId_[kMessageEntryIdBytes];
  int partKind_ = kPartBody;
  int action_ = 0;
  bool engineFailed_ = false;  // the engine reported an error during the current part
  WCHAR partText_[kMessageTextUnits];
};

// Fills out (units with its terminator) from format, putting a and b for its first two
// "%s"; everything is cut to fit. Other characters are copied as they are.
void MessageFormatTwo(WCHAR* out, int units, const WCHAR* format, const WCHAR* a, const WCHAR* b);
// text shortened to at most cut characters.
void MessageShorten(WCHAR* out, int units, const WCHAR* text, int cut);
