// Loading a message, walking its attachments, and writing back changed parts.
#include "message/mapi_message.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "qnzplat/wstr.h"

namespace {

// Reads a message's class, subject, sender, body and attachments out of MAPI into malloc'd
// buffers, and writes changed parts back to the store. Load must run first: it fetches the
// properties, picks the body's source and opens the attachment table that the walk steps through.
// Reads use message_, while changes go through Writable and count as done once SaveWritable has
// succeeded. The source noted while loading the body decides where a replacement is written, and
// attachNumber_ ties a change to the attachment the walk stands on.
enum ReadResult { kReadNothing = 0, kReadDone = 1, kReadTooLarge = 2 };

// A property value that exists: not missing and not returned as an error.
bool Present(const SPropValue* v, ULONG tag) {
  return v && PROP_TYPE(v->ulPropTag) != PT_ERROR && v->ulPropTag == tag;
}

void CopyCut(WCHAR* field, size_t units, const WCHAR* text) {
  size_t n = 0;
  if (text)
    for (; n + 1 < units && text[n]; ++n) field[n] = text[n];
  field[n] = 0;
}

// A null text gives an allocated empty string, so null means only that memory ran out. The caller
// frees the result.
WCHAR* DupText(const WCHAR* text) {
  const size_t n = text ? WStrLen(text) : 0;
  auto* out = static_cast<WCHAR*>(malloc((n + 1) * sizeof(WCHAR)));
  if (!out) return nullptr;
  if (n) memcpy(out, text, n * sizeof(WCHAR));
  out[n] = 0;
  return out;
}

// The whole stream into a new buffer with pad zero bytes behind it. Its size is taken
// from Stat; a stream larger than limit is not read (*size tells how large it is).
int ReadWhole(IStream* s, uint64_t limit, uint32_t pad, uint8_t** out, uint32_t* length, uint64_t* size) {
  *out = nullptr;
  *length = 0;
  *size = 0;
  STATSTG st;
  memset(&st, 0, sizeof st);
  if (FAILED(s->Stat(&st, STATFLAG_NONAME))) return kReadNothing;
  const uint64_t bytes = st.cbSize.QuadPart;
  *size = bytes;
  if (bytes == 0) return kReadNothing;
  // The second bound keeps bytes + pad within an int even when the limit is larger; with pad 2 the
  // largest size is 2147483645.
  if (bytes > limit || bytes > (uint64_t)INT32_MAX - pad) return kReadTooLarge;
  auto* buffer = static_cast<uint8_t*>(malloc((size_t)bytes + pad));
  // *size is already set and not zero here, so callers record the part as too large to read, not
  // as absent.
  if (!buffer) return kReadTooLarge;
  uint64_t got = 0;
  while (got < bytes) {  // each turn reads at least one byte or ends
    ULONG n = 0;
    if (FAILED(s->Read(buffer + got, (ULONG)(bytes - got), &n)) || n == 0 || n > bytes - got) break;
    got += n;
  }
  if (got != bytes) {
    free(buffer);
    return kReadNothing;
  }
  memset(buffer + bytes, 0, pad);
  *out = buffer;
  *length = (uint32_t)bytes;
  return kReadDone;
}

IStream* OpenStream(IMAPIProp* object, ULONG tag, bool forWriting) {
  LPUNKNOWN u = nullptr;
  const HRESULT hr = forWriting ? object->OpenProperty(tag, &IID_IStream, STGM_READWRITE, MAPI_MODIFY, &u)
                                : object->OpenProperty(tag, &IID_IStream, STGM_READ, 0, &u);
  return SUCCEEDED(hr) ? static_cast<IStream*>(u) : nullptr;
}

// UTF-16 units to UTF-8 in full, with a terminating zero byte behind the length.
uint8_t* ToUtf8(const WCHAR* units, uint64_t count, uint64_t limit, uint32_t* length, uint64_t* tooLarge) {
  *length = 0;
  // One UTF-16 unit becomes at most 3 UTF-8 bytes, so a count up to INT32_MAX / 3 keeps the
  // converted length within an int.
  if (count == 0 || count > (uint64_t)INT32_MAX / 3) {
    if (count) *tooLarge = count * 2;
    return nullptr;
  }
  const int n = WideCharToMultiByte(CP_UTF8, 0, units, (int)count, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return nullptr;
  // The limit is checked again because text can grow: a 16777216-byte stream has 8388608 units,
  // which may need 25165824 bytes in UTF-8.
  if ((uint64_t)n > limit) {
    *tooLarge = (uint64_t)n;
    return nullptr;
  }
  auto* out = static_cast<uint8_t*>(malloc((size_t)n + 1));
  if (!out) {
    *tooLarge = (uint64_t)n;
    return nullptr;
  }
  if (WideCharToMultiByte(CP_UTF8, 0, units, (int)count, reinterpret_cast<char*>(out), n, nullptr, nullptr) != n) {
    free(out);
    return nullptr;
  }
  out[n] = 0;
  *length = (uint32_t)n;
  return out;
}

// Empties the stream, writes from its start and commits; a length of 0 leaves an empty stream.
// With 100 old bytes and 40 new ones, 60 old bytes would stay behind without the SetSize.
bool WriteAll(IStream* s, const uint8_t* bytes, uint64_t length) {
  ULARGE_INTEGER zero;
  zero.QuadPart = 0;
  LARGE_INTEGER start;
  start.QuadPart = 0;
  // Writing does not shorten a stream: what the old content had past the new end would stay.
  if (FAILED(s->SetSize(zero)) || FAILED(s->Seek(start, STREAM_SEEK_SET, nullptr))) return false;
  uint64_t put = 0;
  while (put < length) {
    ULONG n = 0;
    if (FAILED(s->Write(bytes + put, (ULONG)(length - put), &n)) || n == 0 || n > length - put) return false;
    put += n;
  }
  return SUCCEEDED(s->Commit(0));
}

}  // namespace

MapiMessage::MapiMessage(IMessage* message, MessageReopen reopen, void* reopenUser, uint64_t partLimit)
    : message_(message), reopen_(reopen), reopenUser_(reopenUser), partLimit_(partLimit) {
  if (message_) message_->AddRef();
  class_[0] = 0;
  sender_[0] = 0;
}

MapiMessage::~MapiMessage() {
  EndAttachments();
  free(body_);
  free(subject_);
  if (attachments_) attachments_->Release();
  if (writable_) writable_->Release();
  if (message_) message_->Release();
}

// May run again: what an earlier call loaded is freed or released first. A result of 0 can still
// leave the body loaded, as the attachment table is opened last.
int MapiMessage::Load() {
  if (!message_) return 0;
  SizedSPropTagArray(3, tags) = {3, {PR_MESSAGE_CLASS_W, PR_SUBJECT_W, PR_SENDER_NAME_W}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  // A partly successful GetProps still counts as success; properties it could not get are marked
  // one by one, which Present checks.
  if (FAILED(message_->GetProps((LPSPropTagArray)&tags, MAPI_UNICODE, &n, &v)) || n != 3) {
    if (v) MAPIFreeBuffer(v);
    v = nullptr;
  }
  const WCHAR* cls = v && Present(&v[0], PR_MESSAGE_CLASS_W) ? v[0].Value.lpszW : nullptr;
  CopyCut(class_, kMessageClassUnits, cls && cls[0] ? cls : u"Unknown");
  // The whole class must match: a class such as IPM.Note.Custom is kMessageKindOther. LoadBody
  // depends on kind_, so it is set before.
  kind_ = WStrCmp(class_, u"IPM.Note") == 0 ? kMessageKindMail
          : WStrCmp(class_, u"IPM.SMStext") == 0 ? kMessageKindSms
                                                 : kMessageKindOther;
  // A message without a subject is scanned like any other.
  free(subject_);
  subject_ = DupText(v && Present(&v[1], PR_SUBJECT_W) ? v[1].Value.lpszW : u"");
  const WCHAR* from = v && Present(&v[2], PR_SENDER_NAME_W) ? v[2].Value.lpszW : nullptr;
  CopyCut(sender_, kMessageSenderCut + 1, from && from[0] ? from : u"Unknown");
  // cls and from point into this block, so it is freed only after their text has been copied.
  if (v) MAPIFreeBuffer(v);
  if (!subject_) return 0;

  LoadBody();

  if (attachments_) attachments_->Release();
  attachments_ = nullptr;
  if (FAILED(message_->GetAttachmentTable(0, &attachments_)) || !attachments_) {
    attachments_ = nullptr;
    return 0;
  }
  SizedSPropTagArray(2, columns) = {2, {PR_ATTACH_NUM, PR_ATTACH_FILENAME_W}};
  return SUCCEEDED(attachments_->SetColumns((LPSPropTagArray)&columns, 0)) ? 1 : 0;
}

// Tries the sources in order: the PR_BODY_W stream, for an SMS its subject, then
// PR_CONTENT_RAW_BIN. The first that gives bytes or is too large wins and is noted in bodySource_,
// which ReplaceBody and WriteBackBody later follow.
void MapiMessage::LoadBody() {
  free(body_);
  body_ = nullptr;
  bodyLength_ = 0;
  bodyTooLarge_ = 0;
  bodySource_ = kBodyNone;
  if (IStream* s = OpenStream(message_, PR_BODY_W, false)) {
    uint8_t* raw = nullptr;
    uint32_t bytes = 0;
    uint64_t size = 0;
    const int r = ReadWhole(s, partLimit_, 2, &raw, &bytes, &size);
    s->Release();
    if (r == kReadTooLarge) {
      bodySource_ = kBodyStream;
      bodyTooLarge_ = size;
      return;
    }
    if (r == kReadDone) {
      // Every unit, also past a terminator inside the stream: all of it is stored content.
      body_ = ToUtf8(reinterpret_cast<const WCHAR*>(raw), bytes / 2, partLimit_, &bodyLength_, &bodyTooLarge_);
      free(raw);
      // Neither is set when nothing could be converted, for example a 1-byte stream, which makes 1
      // / 2 = 0 units; the next source is then tried.
      if (body_ || bodyTooLarge_) {
        bodySource_ = kBodyStream;
        return;
      }
    }
  }
  if (kind_ == kMessageKindSms && WStrCmp(subject(), u"No Subject") != 0 && subject()[0]) {
    body_ = ToUtf8(subject_, WStrLen(subject_), partLimit_, &bodyLength_, &bodyTooLarge_);
    if (body_ || bodyTooLarge_) {
      bodySource_ = kBodySubject;
      return;
    }
  }
  if (IStream* s = OpenStream(message_, PR_CONTENT_RAW_BIN, false)) {
    uint64_t size = 0;
    const int r = ReadWhole(s, partLimit_, 2, &body_, &bodyLength_, &size);
    s->Release();
    if (r == kReadTooLarge) bodyTooLarge_ = size;
    if (r != kReadNothing) bodySource_ = kBodyRaw;
  }
}

int MapiMessage::FirstAttachment() {
  EndAttachments();
  if (!attachments_ || FAILED(attachments_->SeekRow(BOOKMARK_BEGINNING, 0, nullptr))) return 0;
  return NextAttachment(-1);
}

// Rewinds first, since NextAttachment searches from the table's cursor onward and would miss a row
// already passed.
int MapiMessage::SeekAttachment(int number) {
  EndAttachments();
  if (!attachments_ || FAILED(attachments_->SeekRow(BOOKMARK_BEGINNING, 0, nullptr))) return 0;
  return NextAttachment(number);
}

// wanted is an attachment number, or -1 for the next usable one. QueryRows moves the table's
// cursor on by one row, which is how the walk remembers its place. The previous attachment's name
// and data are freed here, so pointers to them end with this call.
int MapiMessage::NextAttachment(int wanted) {
  EndAttachments();
  if (!attachments_) return 0;
  ULONG count = 0;
  if (FAILED(attachments_->GetRowCount(0, &count))) return 0;
  // The table is a snapshot: at most its rows, then the end.
  for (uint64_t turn = 0; turn <= count; ++turn) {
    LPSRowSet rows = nullptr;
    if (FAILED(attachments_->QueryRows(1, 0, &rows)) || !rows || rows->cRows == 0) {
      if (rows) FreeProws(rows);
      return 0;
    }
    const SRow& row = rows->aRow[0];
    bool hasNumber = false;
    int number = -1;
    WCHAR* name = nullptr;
    for (ULONG i = 0; i < row.cValues && row.lpProps; ++i) {
      const SPropValue& p = row.lpProps[i];
      if (Present(&p, PR_ATTACH_NUM)) {
        hasNumber = true;
        number = p.Value.l;
      } else if (Present(&p, PR_ATTACH_FILENAME_W) && p.Value.lpszW && p.Value.lpszW[0] && !name) {
        name = DupText(p.Value.lpszW);
      }
    }
    FreeProws(rows);
    if (!hasNumber || number < 0 || (wanted != -1 && number != wanted)) {
      free(name);
      continue;
    }
    // A nameless or empty attachment is passed over; those behind it are still walked.
    if (name) {
      attachName_ = name;
      // Has to be set before ReadCurrentData, which opens the attachment by this number.
      attachNumber_ = number;
      if (ReadCurrentData()) return 1;
      EndAttachments();
    }
    if (wanted != -1) return 0;
  }
  return 0;
}

int MapiMessage::ReadCurrentData() {
  LPATTACH attach = nullptr;
  // Flags 0: the attachment has the message's own (read-only) access.
  if (FAILED(message_->OpenAttach((ULONG)attachNumber_, nullptr, 0, &attach)) || !attach) return 0;
  IStream* s = OpenStream(attach, PR_ATTACH_DATA_BIN, false);
  attach->Release();
  if (!s) return 0;
  uint64_t size = 0;
  const int r = ReadWhole(s, partLimit_, 0, &attachData_, &attachLength_, &size);
  s->Release();
  if (r == kReadTooLarge) attachTooLarge_ = size;
  return r == kReadNothing ? 0 : 1;
}

// Also serves as the reset before a step, and may be called with nothing current, as free ignores
// null. With attachNumber_ at -1, WriteBackAttachment and DeleteCurrentAttachment refuse.
void MapiMessage::EndAttachments() {
  free(attachName_);
  free(attachData_);
  attachName_ = nullptr;
  attachData_ = nullptr;
  attachLength_ = 0;
  attachTooLarge_ = 0;
  attachNumber_ = -1;
}

// Opened on the first change and then kept, so later changes go to the same object. writable_ owns
// one reference: the one reopen_ hands over, or one added for message_ itself. A failed reopen is
// tried again at the next change.
IMessage* MapiMessage::Writable() {
  if (writable_) return writable_;
  if (reopen_) {
    writable_ = reopen_(reopenUser_);
  } else if (message_) {
    message_->AddRef();
    writable_ = message_;
  }
  return writable_;
}

int MapiMessage::SaveWritable() { return writable_ && SUCCEEDED(writable_->SaveChanges(KEEP_OPEN_READWRITE)) ? 1 : 0; }

int MapiMessage::WriteBytes(IMAPIProp* target, ULONG tag, const uint8_t* bytes, uint32_t length) {
  IStream* s = OpenStream(target, tag, true);
  if (!s) return 0;
  const bool ok = WriteAll(s, bytes, length);
  s->Release();
  return ok ? 1 : 0;
}

int MapiMessage::WriteTextStream(IMessage* target, const WCHAR* text) {
  // The text with its terminator, and nothing of the old body behind it.
  const size_t units = WStrLen(text) + 1;
  return WriteBytes(target, PR_BODY_W, reinterpret_cast<const uint8_t*>(text), (uint32_t)(units * sizeof(WCHAR)));
}

// Writes to the property the body was read from; writing elsewhere would leave the old content in
// place. The body in memory is not updated. With kBodyNone nothing is written and the result is 0.
int MapiMessage::ReplaceBody(const WCHAR* text) {
  if (!text) text = u"";
  IMessage* w = Writable();
  if (!w) return 0;
  int written = 0;
  switch (bodySource_) {
    case kBodyStream: written = WriteTextStream(w, text); break;
    case kBodySubject: {
      SPropValue v;
      memset(&v, 0, sizeof v);
      v.ulPropTag = PR_SUBJECT_W;
      v.Value.lpszW = const_cast<WCHAR*>(text);
      written = SUCCEEDED(w->SetProps(1, &v, nullptr)) ? 1 : 0;
      break;
    }
    case kBodyRaw: {
      const std::string bytes = PlatWideToUtf8(text);
      written = WriteBytes(w, PR_CONTENT_RAW_BIN, reinterpret_cast<const uint8_t*>(bytes.data()), (uint32_t)bytes.size());
      break;
    }
    case kBodyNone: break;
  }
  return written ? SaveWritable() : 0;
}

// Takes UTF-8, the form body() has for text, and turns it back to UTF-16 for the stream and
// subject sources, then leaves the writing to ReplaceBody.
int MapiMessage::WriteBackBody(const uint8_t* bytes, uint32_t length) {
  if (!bytes) return 0;
  if (bodySource_ == kBodyRaw) {
    // Binary content goes back as the bytes it is, never as text.
    IMessage* w = Writable();
    return w && WriteBytes(w, PR_CONTENT_RAW_BIN, bytes, length) ? SaveWritable() : 0;
  }
  if (bodySource_ == kBodyNone || length > (uint32_t)INT32_MAX) return 0;
  std::u16string text;
  if (length) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes), (int)length, nullptr, 0);
    if (n <= 0) return 0;
    text.resize((size_t)n);
    if (MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes), (int)length, text.data(), n) != n) return 0;
  }
  return ReplaceBody(text.c_str());
}

// Three levels have to be saved in order: the stream's Commit in WriteAll, the attachment's
// SaveChanges, then the message's. Without the last one the store keeps the old attachment.
int MapiMessage::WriteBackAttachment(const uint8_t* data, uint32_t length) {
  if (attachNumber_ < 0 || !data) return 0;
  IMessage* w = Writable();
  if (!w) return 0;
  LPATTACH attach = nullptr;
  if (FAILED(w->OpenAttach((ULONG)attachNumber_, nullptr, MAPI_MODIFY, &attach)) || !attach) return 0;
  int ok = WriteBytes(attach, PR_ATTACH_DATA_BIN, data, length);
  if (ok && FAILED(attach->SaveChanges(KEEP_OPEN_READWRITE))) ok = 0;
  attach->Release();
  return ok ? SaveWritable() : 0;
}

// The deletion reaches the store only with the save. The loaded name, data and number stay until
// the walk moves on.
int MapiMessage::DeleteCurrentAttachment() {
  if (attachNumber_ < 0) return 0;
  IMessage* w = Writable();
  if (!w || FAILED(w->DeleteAttach((ULONG)attachNumber_, 0, nullptr, 0))) return 0;
  return SaveWritable();
}
