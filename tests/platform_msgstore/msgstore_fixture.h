// A fresh device logged on to its message store, and short helpers over the messaging
// calls for the message store tests.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qnzplat/messaging.h"

struct TestAttach {
  const char16_t* name;  // null: no file name
  std::string data;
};

class MsgStoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The Inbox of the store named store ("SMS" or "Mail").
  IMAPIFolder* Inbox(const char16_t* store);
  // A saved message in that Inbox; answers its entry id.
  std::string Add(const char16_t* store, const char16_t* cls, const char16_t* subject, const char16_t* body,
                  const std::vector<TestAttach>& attachments = {});
  IMessage* OpenMessage(const std::string& eid, ULONG flags = MAPI_BEST_ACCESS);

  std::string dir_;
  IMAPISession* session_ = nullptr;
};

// Rows of a table as (tag -> value) maps are awkward; these read one column of a row.
const SPropValue* Column(const SRow& row, ULONG tag);
std::u16string TextOf(const SPropValue* v);
std::string BinOf(const SPropValue* v);
// Every row of a table from its cursor, in batches of batch rows.
std::vector<std::vector<SPropValue>> AllRows(IMAPITable* t, LONG batch = 3);

// One property of an object: its text (empty with *found false when missing).
std::u16string PropText(IMAPIProp* obj, ULONG tag, bool* found = nullptr);
// The whole content of a stream property; false when it cannot be opened.
bool ReadStream(IMAPIProp* obj, ULONG tag, std::string* out);
// Opens for writing, writes data at offset 0, optionally sets the size, commits.
HRESULT WriteStream(IMAPIProp* obj, ULONG tag, const std::string& data, bool setSize);
HRESULT SetText(IMAPIProp* obj, ULONG tag, const char16_t* text);
std::string Wide(const std::u16string& s);  // UTF-16LE bytes
// Runs qnzdevice with args; answers its exit status and its standard output.
int Tool(const std::string& args, std::string* out = nullptr);
// Entry id from the tool's "delivered HEX" line.
std::string DeliveredId(const std::string& toolOutput);
