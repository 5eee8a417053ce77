// One opened message as message scanning sees it: class, subject, sender, body and the
// attachment walk, read from a read-only message; and the changes made to an infected
// part (replaced or cleaned body, deleted or cleaned attachment), made on a message opened
// for writing and saved to the store before they count as done.
#pragma once
#include <stdint.h>

#include "message/message_limits.h"
#include "qnzplat/messaging.h"

// Opens the same message again for writing (MAPI_MODIFY); null when it cannot.
typedef IMessage* (*MessageReopen)(void* user);

class MapiMessage {
 public:
  // Takes one reference of message. Writes go to the message reopen answers, or to message
  // itself when reopen is null. Parts longer than partLimit bytes are not read.
  MapiMessage(IMessage* message, MessageReopen reopen, void* reopenUser, uint64_t partLimit = kMessagePartMaxBytes);
  ~MapiMessage();
  MapiMessage(const MapiMessage&) = delete;
  MapiMessage& operator=(const MapiMessage&) = delete;

  // 1 loaded, 0 not (no attachment table).
  int Load();

  // 1 when an attachment is current (with its data, or marked too large), else 0. Rows
  // without a file name and empty or unreadable attachments are passed over.
  int FirstAttachment();
  int NextAttachment(int wanted);
  int SeekAttachment(int number);
  void EndAttachments();

  // 1 written and saved, 0 not.
  int ReplaceBody(const WCHAR* text);
  int WriteBackBody(const uint8_t* bytes, uint32_t length);
  int WriteBackAttachment(const uint8_t* data, uint32_t length);
  int DeleteCurrentAttachment();

  int kind() const { return kind_; }
  const WCHAR* messageClass() const { return class_; }
  const WCHAR* subject() const { return subject_ ? subject_ : u""; }
  const WCHAR* sender() const { return sender_; }
  // Body bytes (terminator not counted); null when the message has none.
  uint8_t* body() const { return body_; }
  uint32_t bodyLength() const { return bodyLength_; }
  // The size of a body left unread because it is larger than the bound, else 0.
  uint64_t bodyTooLarge() const { return bodyTooLarge_; }
  const WCHAR* attachName() const { return attachName_ ? attachName_ : u""; }
  uint8_t* attachData() const { return attachData_; }
  uint32_t attachLength() const { return attachLength_; }
  uint64_t attachTooLarge() const { return attachTooLarge_; }
  int attachNumber() const { return attachNumber_; }

 private:
  enum BodySource { kBodyNone, kBodyStream, kBodySubject, kBodyRaw };
  int ReadCurrentData();
  IMessage* Writable();
  int SaveWritable();
  int WriteTextStream(IMessage* target, const WCHAR* text);
  int WriteBytes(IMAPIProp* target, ULONG tag, const uint8_t* bytes, uint32_t length);
  void LoadBody();

  IMessage* message_;
  IMessage* writable_ = nullptr;
  MessageReopen reopen_;
  void* reopenUser_;
  uint64_t partLimit_;
  IMAPITable* attachments_ = nullptr;
  int kind_ = kMessageKindOther;
  WCHAR class_[kMessageClassUnits];
  WCHAR sender_[kMessageSenderCut + 1];
  WCHAR* subject_ = nullptr;
  BodySource bodySource_ = kBodyNone;
  uint8_t* body_ = nullptr;
  uint32_t bodyLength_ = 0;
  uint64_t bodyTooLarge_ = 0;
  WCHAR* attachName_ = nullptr;
  uint8_t* attachData_ = nullptr;
  uint32_t attachLength_ = 0;
  uint64_t attachTooLarge_ = 0;
  int attachNumber_ = -1;
};
