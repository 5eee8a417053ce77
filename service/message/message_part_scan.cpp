// The message walk over body and attachments, the engine's call-backs during a part, and
// the action on an infected part.
#include "message/message_part_scan.h"

#include <string.h>

#include "qnzplat/wstr.h"

// Scans a message's body and attachments one part at a time through the engine, and reports and
// acts on what it finds. SetMessage comes first; ScanMessage then walks the parts, ScanPart sends
// a part's bytes to the engine, and the walk ends at the first answer other than KRT_RESULT_CLEAN.
// While a part is scanned, the engine calls OnDetection and OnError, which share the scanner's
// state for that part. OnDetection applies the action through ActOnPart before it reports the
// detection to the events object.
void MessageShorten(WCHAR* out, int units, const WCHAR* text, int cut) {
  int n = 0;
  if (text)
    for (; n < units - 1 && n < cut && text[n]; ++n) out[n] = text[n];
  out[n] = 0;
}

// Replaces the first two %s with a and b; a further %s or other % sign is copied as it is, and
// inserted text is not searched for %s. Output is cut to units - 1 characters: "%s (%s)" with "Hi"
// and "Bob" gives "Hi (Bob)", or "Hi (B" when units is 6.
void MessageFormatTwo(WCHAR* out, int units, const WCHAR* format, const WCHAR* a, const WCHAR* b) {
  if (!out || units <= 0) return;
  int n = 0;
  int used = 0;
  auto put = [&](WCHAR c) {
    if (n < units - 1) out[n++] = c;
  };
  for (const WCHAR* f = format ? format : u""; *f && n < units - 1; ++f) {
    if (f[0] == u'%' && f[1] == u's' && used < 2) {
      const WCHAR* s = used++ == 0 ? a : b;
      for (; s && *s && n < units - 1; ++s) put(*s);
      ++f;
      continue;
    }
    put(*f);
  }
  out[n] = 0;
}

MessagePartScanner::MessagePartScanner(QnvApi* qnv, QnvSession* session, MessageScanEvents* events,
                                       MessageTextSource texts, void* textUser)
    : qnv_(qnv), session_(session), events_(events), texts_(texts), textUser_(textUser) {
  memset(entryId_, 0, sizeof entryId_);
  partText_[0] = 0;
}

void MessagePartScanner::SetMessage(MapiMessage* message, const uint8_t* entryId, uint64_t entryIdLength) {
  message_ = message;
  memset(entryId_, 0, sizeof entryId_);
  // An id cut to fit would name another message: keep none instead.
  entryIdLength_ = 0;
  if (entryId && entryIdLength > 0 && entryIdLength <= kMessageEntryIdBytes) {
    memcpy(entryId_, entryId, (size_t)entryIdLength);
    entryIdLength_ = (uint32_t)entryIdLength;
  }
}

// Leaves an empty string when the library has no such text. units must be at least 1, because the
// last unit is set to zero whatever the source wrote.
void MessagePartScanner::Text(int id, WCHAR* out, int units) {
  out[0] = 0;
  if (!texts_ || texts_(textUser_, id, out, units) < 0) out[0] = 0;
  out[units - 1] = 0;
}

void MessagePartScanner::MessageText(WCHAR* out, int units) {
  WCHAR format[kMessageTextUnits];
  WCHAR subject[kMessageSubjectCut + 1];
  Text(kTextMessagePart, format, kMessageTextUnits);
  MessageShorten(subject, kMessageSubjectCut + 1, message_->subject(), kMessageSubjectCut);
  MessageFormatTwo(out, units, format, subject, message_->sender());
}

// scope picks the parts, and kScopeNothing only announces the message. A body result other than
// clean keeps the attachments from being scanned.
int MessagePartScanner::ScanMessage(int scope, int action) {
  if (!message_ || !events_) return KRT_RESULT_ERROR;
  WCHAR text[kMessageTextUnits];
  MessageText(text, kMessageTextUnits);
  int r = events_->BeginItem(text);
  if (r != KRT_RESULT_CLEAN) return r;
  if (scope == kScopeBody || scope == kScopeAll) r = ScanPart(kPartBody, action);
  if (r == KRT_RESULT_CLEAN && (scope == kScopeAttachments || scope == kScopeAll)) {
    for (int more = message_->FirstAttachment(); more && r == KRT_RESULT_CLEAN; more = message_->NextAttachment(-1))
      r = ScanPart(kPartAttachment, action);
    message_->EndAttachments();
  }
  return r;
}

int MessagePartScanner::ScanPart(int partKind, int action) {
  if (!message_ || !events_) return KRT_RESULT_ERROR;
  events_->WaitScanGate();
  // OnDetection and ActOnPart read these members, so they must be set before QnvRunScanBuffer.
  partKind_ = partKind;
  action_ = action;
  WCHAR subject[kMessageSubjectCut + 1];
  MessageShorten(subject, kMessageSubjectCut + 1, message_->subject(), kMessageSubjectCut);
  if (partKind == kPartAttachment) {
    WCHAR format[kMessageTextUnits];
    WCHAR name[kMessageAttachNameCut + 1];
    Text(kTextAttachmentPart, format, kMessageTextUnits);
    MessageShorten(name, kMessageAttachNameCut + 1, message_->attachName(), kMessageAttachNameCut);
    MessageFormatTwo(partText_, kMessageTextUnits, format, name, subject);
  } else {
    MessageText(partText_, kMessageTextUnits);
  }
  const int begun = events_->BeginPart(partKind, partText_);
  if (begun != KRT_RESULT_CLEAN) return begun;

  uint8_t* data = partKind == kPartAttachment ? message_->attachData() : message_->body();
  const uint32_t length = partKind == kPartAttachment ? message_->attachLength() : message_->bodyLength();
  const uint64_t tooLarge = partKind == kPartAttachment ? message_->attachTooLarge() : message_->bodyTooLarge();
  if (tooLarge) {
    // Not read, so not known to be clean: said so, and the other parts are still scanned.
    events_->OnPartNotScannable(partKind, partText_, tooLarge);
    return KRT_RESULT_CLEAN;
  }
  if (!data || !length) return KRT_RESULT_CLEAN;
  if (!qnv_ || !session_ || !qnv_->QnvRunScanBuffer) return KRT_RESULT_ERROR;
  qnv_->QnvSetDetectionCallback(session_, &MessagePartScanner::OnDetection, this);
  qnv_->QnvSetErrorCallback(session_, &MessagePartScanner::OnError, this);
  // Cleared for each part, or an error in one would also fail the next.
  engineFailed_ = false;
  const int r = qnv_->QnvRunScanBuffer(session_, data, length);
  // The engine answers a failed request with the error call-back's "go on"; the part was
  // still not scanned, so it is not clean.
  return r == KRT_RESULT_CLEAN && engineFailed_ ? KRT_RESULT_ERROR : r;
}

// The answer from CountInfection goes back to the engine only at the end, so the action and the
// report still take place when it asks to stop.
int MessagePartScanner::OnDetection(void* user, QnvSession* session, const WCHAR*, const WCHAR* text) {
  auto* self = static_cast<MessagePartScanner*>(user);
  const WCHAR* name = text ? text : u"";
  const int answer = self->events_->CountInfection(name);

  MessagePartEvent event;
  memset(&event, 0, sizeof event);
  const int verdict = self->qnv_->QnvGetVerdict(session);
  const int caps = self->qnv_->QnvGetActionCaps(session);
  // A value outside the accepted range is stored as 0: verdict 4 stays 4, 5 becomes 0.
  event.detection.infectionType = verdict >= 1 && verdict <= 4 ? verdict : 0;
  event.detection.detectionKind = caps == 1 || caps == 2 ? caps : 0;
  MessageShorten(event.detection.name, kMessageDetectionNameUnits, name, kMessageDetectionNameUnits - 1);
  MessageShorten(event.detection.path, kMessageTextUnits, self->partText_, kMessageTextUnits - 1);
  MessageShorten(event.subject, kMessageTextUnits, self->message_->subject(), kMessageSubjectCut);
  if (self->partKind_ == kPartAttachment) {
    MessageShorten(event.attachName, kMessageTextUnits, self->message_->attachName(), kMessageTextUnits - 1);
    event.ref.attachNumber = self->message_->attachNumber();
  }
  event.ref.entryIdLength = self->entryIdLength_;
  memcpy(event.ref.entryId, self->entryId_, self->entryIdLength_);
  // Runs before the event goes out, as the event carries the action's result.
  event.detection.actionResult = self->ActOnPart(self->action_);
  self->events_->OnDetection(event);
  return answer;
}

// Marks the part as failed and returns what CheckAbort says; ScanPart then turns an otherwise
// clean result into an error. A null code is reported as 0.
int MessagePartScanner::OnError(void* user, int32_t* code) {
  auto* self = static_cast<MessagePartScanner*>(user);
  self->engineFailed_ = true;
  const int answer = self->events_->CheckAbort();
  self->events_->OnEngineError(code ? *code : 0);
  return answer;
}

// Works on the part ScanPart is scanning, so the message's current attachment must not change
// during the scan. A change counts as successful only when MapiMessage has written and saved it.
int MessagePartScanner::ActOnPart(int action) {
  MapiMessage* m = message_;
  const bool body = partKind_ == kPartBody;
  switch (action) {
    case kActionReport: return kResultReported;
    case kActionDelete: {
      if (!body) return m->DeleteCurrentAttachment() ? kResultDeleted : kResultDeleteFailed;
      // A body is deleted by putting the library's replacement text in its place.
      WCHAR text[kMessageReplacementUnits];
      Text(kTextReplacedBody, text, kMessageReplacementUnits);
      return m->ReplaceBody(text) ? kResultDeleted : kResultDeleteFailed;
    }
    case kActionQuarantineDelete: return kResultQuarantineFailed;
    case kActionClean: {
      uint8_t* data = body ? m->body() : m->attachData();
      const uint32_t length = body ? m->bodyLength() : m->attachLength();
      // The engine works on the loaded buffer itself, and length stays the same, so as many bytes
      // are handed back as were scanned.
      if (!data || qnv_->QnvCleanBuffer(session_, data, length) != KRT_RESULT_CLEAN) return kResultCleanFailed;
      const int written = body ? m->WriteBackBody(data, length) : m->WriteBackAttachment(data, length);
      return written ? kResultCleaned : kResultCleanFailed;
    }
    default: return kResultNoAction;
  }
}
