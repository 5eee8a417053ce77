// The message store's contents in memory and its file form (bounded encode and decode).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct MsProp {
  uint32_t tag = 0;
  std::string data;  // PT_LONG/PT_BOOLEAN: 4 bytes LE; PT_UNICODE: UTF-16LE units; PT_BINARY: bytes
};

struct MsAttach {
  uint32_t num = 0;
  std::vector<MsProp> props;
};

struct MsMessage {
  uint32_t id = 0;
  uint32_t folder = 0;
  uint32_t change = 0;      // bumped at every save; a save over a newer change is refused
  uint32_t nextAttach = 0;  // attachment numbers are never reused within a message
  std::vector<MsProp> props;
  std::vector<MsAttach> attachments;
};

struct MsFolder {
  uint32_t id = 0;
  uint32_t store = 0;
  uint32_t parent = 0;  // 0 for a store's top folder
  std::u16string name;
};

struct MsStore {
  uint32_t id = 0;
  uint32_t supportMask = 0;
  uint32_t subtree = 0;  // the top folder
  std::u16string name;
};

struct MsDb {
  uint32_t nextId = 1;  // ids of stores, folders and messages come from one counter
  std::vector<MsStore> stores;
  std::vector<MsFolder> folders;
  std::vector<MsMessage> messages;
};

// Whole file; false when it is malformed or breaks a bound (nothing of it is taken then).
bool MsDecode(const uint8_t* data, size_t size, MsDb* out);
// False when the result would break a bound.
bool MsEncode(const MsDb& db, std::string* out);
// The store a device starts with: "SMS" and "Mail", each with its top folder and the
// folders Inbox, Outbox, Sent Items, Deleted Items and Drafts.
MsDb MsDefaultDb();

const MsProp* MsFindProp(const std::vector<MsProp>& props, uint32_t tag);
void MsPutProp(std::vector<MsProp>* props, uint32_t tag, const std::string& data);
bool MsRemoveProp(std::vector<MsProp>* props, uint32_t tag);
MsMessage* MsFindMessage(MsDb* db, uint32_t id);
const MsMessage* MsFindMessage(const MsDb& db, uint32_t id);
const MsFolder* MsFindFolder(const MsDb& db, uint32_t id);
const MsStore* MsFindStore(const MsDb& db, uint32_t id);
// Value bytes of a text and back (UTF-16LE).
std::string MsWideBytes(const std::u16string& s);
std::u16string MsBytesWide(const std::string& b);
std::string MsLongBytes(uint32_t v);
uint32_t MsBytesLong(const std::string& b);
