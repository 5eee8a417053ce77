// Device-side helpers of the filter: registration and the ring listing.
#include "fsfilter_install.h"

#include <string.h>

#include "event_ring.h"
#include "fsfilter_limits.h"
#include "qnzplat/fsd.h"
#include "support/byte_order.h"

namespace fsf {
namespace {

bool SetString(HKEY key, const WCHAR* name, const WCHAR* value) {
  const DWORD bytes = (DWORD)((WStrLen(value) + 1) * sizeof(WCHAR));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes) == ERROR_SUCCESS;
}

}  // namespace

int InstallFilterRegistration() {
  HKEY filters = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, FSD_FILTER_REGISTRY_KEY, 0, nullptr, 0, 0, nullptr, &filters,
                      &disposition) != ERROR_SUCCESS)
    return -1;
  bool ok = SetString(filters, FSD_ROOT_VOLUME_NAME, OQNZFSD_LIBRARY_NAME) &&
            SetString(filters, u"\\Storage Card", OQNZFSD_LIBRARY_NAME);
  WIN32_FIND_DATAW card{};
  HANDLE find = FindFirstFlashCard(&card);
  if (find != INVALID_HANDLE_VALUE) {
    for (BOOL more = TRUE; more && ok; more = FindNextFlashCard(find, &card)) {
      WCHAR name[kPrefixUnits + 1] = u"\\";
      WStrCat(name, kPrefixUnits, card.cFileName);
      ok = SetString(filters, name, OQNZFSD_LIBRARY_NAME);
    }
    FindClose(find);
  }
  RegFlushKey(filters);
  RegCloseKey(filters);
  HKEY product = nullptr;
  if (!ok || RegCreateKeyExW(HKEY_LOCAL_MACHINE, FSF_PRODUCT_KEY, 0, nullptr, 0, 0, nullptr, &product,
                             &disposition) != ERROR_SUCCESS)
    return -1;
  const DWORD on = kOnAccessOn;
  ok = RegSetValueExW(product, FSF_VALUE_ON_ACCESS, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on) ==
       ERROR_SUCCESS;
  RegFlushKey(product);
  RegCloseKey(product);
  return ok ? 0 : -1;
}

int PeekEvents(std::vector<OnAccessEventRecord>* records, unsigned* dropped, unsigned* slots) {
  records->clear();
  HANDLE mutex = CreateMutexW(nullptr, FALSE, FSF_AREA_MUTEX_NAME);
  if (!mutex) return -1;
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, FSF_AREA_NAME);
  int r = -1;
  const DWORD w = mapping ? WaitForSingleObject(mutex, kMutexWaitMs) : WAIT_FAILED;
  if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
    auto* head = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kAreaHeaderBytes));
    if (head) {
      const uint32_t n = LoadLe32(head + kOffSlots);
      const uint64_t need = AreaBytes(n);
      auto* whole = n >= kSlotsMin && n <= kSlotsMax
                        ? static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, (DWORD)need))
                        : nullptr;
      if (whole && AreaCheckedSlots(whole, need) == n) {
        AreaView view{whole, need, n};
        const uint32_t used = RingUsed(view);
        for (uint32_t i = 0; i < used; ++i) {
          OnAccessEventRecord rec;
          if (RingPeek(view, i, reinterpret_cast<uint8_t*>(&rec))) records->push_back(rec);
        }
        *dropped = LoadLe32(whole + kOffDropped);
        *slots = n;
        r = 0;
      }
      if (whole) UnmapViewOfFile(whole);
      UnmapViewOfFile(head);
    }
    ReleaseMutex(mutex);
  }
  if (mapping) CloseHandle(mapping);
  CloseHandle(mutex);
  return r;
}

std::string FormatEvents(const std::vector<OnAccessEventRecord>& records, unsigned dropped) {
  std::string out;
  for (const auto& rec : records) {
    const uint8_t* p = rec.payload;
    if (rec.kind == ON_ACCESS_KIND_REFUSED) {
      std::u16string name;
      for (uint32_t i = 0; i + 1 < kRecordNameUnits; ++i) {
        const WCHAR c = (WCHAR)LoadLe16(p + 2 * i);
        if (!c) break;
        name += c;
      }
      out += "refused " + std::to_string(rec.process) + " " + PlatWideToUtf8(name) + " dropped=" +
             std::to_string(rec.dropped) + "\n";
    } else {
      out += "status " + std::to_string(LoadLe32(p)) + " " + std::to_string(LoadLe32(p + 4)) + " dropped=" +
             std::to_string(rec.dropped) + "\n";
    }
  }
  out += "pending-dropped " + std::to_string(dropped) + "\n";
  return out;
}

int PrintDeviceEvents(const char* dir, FILE* out) {
  if (!dir || PlatAttachDevice(dir) != 0) return -1;
  std::vector<OnAccessEventRecord> records;
  unsigned dropped = 0, slots = 0;
  if (PeekEvents(&records, &dropped, &slots) != 0) {
    fprintf(out, "no event ring on this device (the filter has not been loaded)\n");
    return 0;
  }
  fputs(FormatEvents(records, dropped).c_str(), out);
  return 0;
}

}  // namespace fsf
