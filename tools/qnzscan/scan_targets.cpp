// qnzscan's targets: host folders mounted as storage cards and walked, and every file the
// device cannot reach there under its own name staged in a folder of the run's own in the
// device's temporary folder; links inside a walk and what is not a regular file skipped.
#include "scan_tool.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "qnzplat/device.h"
#include "scan_limits.h"

namespace {

struct Planner {
  const ScanDevice* device;
  ScanPlan* plan;
  std::string cards;  // the storage_cards setting
  size_t cardCount = 0;
  size_t stagedCount = 0;
  std::u16string stageDevice;  // "\Temp\qnzscan\r-XXXXXX\" once made
};

std::u16string Number(size_t n) {
  std::u16string out;
  for (char c : std::to_string(n)) out += (char16_t)c;
  return out;
}

std::string Absolute(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

bool CopyInto(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  out << in.rdbuf();
  out.flush();
  return in.good() || in.eof() ? (bool)out : false;
}

// The run's own staging folder on the device, made on first use.
bool StageFolder(Planner* p) {
  if (!p->stageDevice.empty()) return true;
  const std::string parent = p->device->dir + "/fs/" + kStageFolder;
  if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
  std::string folder = parent + "/r-XXXXXX";
  if (!mkdtemp(&folder[0])) return false;
  p->plan->stagingHost = folder;
  p->stageDevice = kStageFolderDevice;
  for (char c : folder.substr(folder.rfind('/') + 1)) p->stageDevice += (char16_t)c;
  p->stageDevice += u'\\';
  return true;
}

// The device name of a staged file: a number of its own and as much of the host name's
// device form as fits, its end (the extension) kept.
std::u16string StagedName(const Planner& p, size_t number, const std::string& hostName) {
  std::u16string name = DeviceName(hostName);
  const std::u16string head = Number(number) + u"-";
  const size_t room = kDevicePathMaxUnits - p.stageDevice.size() - head.size();
  if (name.size() > room) {
    size_t cut = name.size() - room;
    if (cut < name.size() && name[cut] >= 0xDC00 && name[cut] <= 0xDFFF) ++cut;  // never half a pair
    name = name.substr(cut);
  }
  return head + name;
}

void AddTarget(ScanPlan* plan, const std::string& shown, const std::u16string& devicePath, uint64_t size) {
  plan->byDevicePath[devicePath] = plan->targets.size();
  plan->targets.push_back({shown, devicePath, size, false});
}

// Makes the file visible in the staging folder: a hard link, else a copy.
void Stage(Planner* p, const std::string& host, const std::string& shown, uint64_t size) {
  if (!StageFolder(p)) {
    p->plan->errors.push_back(shown + ": cannot stage it on the device");
    return;
  }
  const std::u16string name = StagedName(*p, ++p->stagedCount, host.substr(host.rfind('/') + 1));
  const std::string stagedHost = p->plan->stagingHost + "/" + Utf8(name);
  if (link(host.c_str(), stagedHost.c_str()) != 0 && !CopyInto(host, stagedHost)) {
    unlink(stagedHost.c_str());
    p->plan->errors.push_back(shown + ": cannot stage it on the device");
    return;
  }
  p->plan->stagedHostFiles.push_back(stagedHost);
  AddTarget(p->plan, shown, p->stageDevice + name, size);
}

// Walks a host folder. deviceFolder is where the device sees it ("\Card\sub\"), empty when
// the device cannot reach it there (its files are staged).
void Walk(Planner* p, const std::string& host, const std::string& shown, const std::u16string& deviceFolder) {
  DIR* d = opendir(host.c_str());
  if (!d) {
    p->plan->errors.push_back(shown + ": cannot read the folder");
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string h = host + "/" + n, s = shown + "/" + n;
    struct stat st;
    if (lstat(h.c_str(), &st) != 0) {
      p->plan->errors.push_back(s + ": cannot read it");
      continue;
    }
    const bool takes = !deviceFolder.empty() && DeviceTakesName(n);
    const std::u16string device = takes ? deviceFolder + DeviceName(n) : std::u16string();
    if (S_ISLNK(st.st_mode)) {
      // Never followed inside a walk, as scanners do: a loop of links cannot make it endless.
      p->plan->skippedLinks += 1;
    } else if (S_ISDIR(st.st_mode)) {
      // A folder's path is searched with a "\*" after it.
      const bool fits = takes && (uint64_t)device.size() + 2 <= kDevicePathMaxUnits;
      Walk(p, h, s, fits ? device + u"\\" : std::u16string());
    } else if (S_ISREG(st.st_mode)) {
      if (takes && device.size() <= kDevicePathMaxUnits)
        AddTarget(p->plan, s, device, (uint64_t)st.st_size);
      else
        Stage(p, h, s, (uint64_t)st.st_size);
    } else {
      p->plan->skippedSpecial += 1;  // a named pipe, socket or device node: no file to read
    }
  }
}

// A storage card on the host folder, when one is left and the setting can name the folder.
std::u16string MountCard(Planner* p, const std::string& abs) {
  if (p->cardCount >= kCardMax || abs.find_first_of(";=\n") != std::string::npos) return std::u16string();
  const std::u16string card = kCardPrefix + Number(++p->cardCount);
  p->cards += (p->cards.empty() ? "" : ";") + Utf8(card) + "=" + abs;
  return u"\\" + card;
}

}  // namespace

void PlanTargets(const ScanDevice& device, const std::vector<std::string>& paths, ScanPlan* plan) {
  Planner p;
  p.device = &device;
  p.plan = plan;
  for (std::string shown : paths) {
    const std::string abs = Absolute(shown);
    struct stat st;
    // A link named here is followed.
    if (abs.empty() || stat(abs.c_str(), &st) != 0) {
      plan->errors.push_back(shown + (errno == ENOENT || errno == ENOTDIR ? ": no such file or folder" : ": cannot read it"));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
      const std::u16string card = MountCard(&p, abs);
      if (!card.empty()) plan->roots.push_back({card + u"\\", shown});
      Walk(&p, abs, shown, card.empty() ? std::u16string() : card + u"\\");
    } else if (S_ISREG(st.st_mode)) {
      Stage(&p, abs, shown, (uint64_t)st.st_size);
    } else {
      plan->skippedSpecial += 1;
    }
  }
  // The device's file-system manager mounts the cards at its next call.
  if (!p.cards.empty()) {
    plan->cardsMounted = true;
    if (PlatSetDeviceSetting("storage_cards", p.cards.c_str()) != 0) {
      plan->errors.push_back("the folders cannot be mounted on the device");
      plan->roots.clear();
    }
  }
}

void RemoveStaged(ScanPlan* plan) {
  for (const std::string& f : plan->stagedHostFiles) unlink(f.c_str());
  plan->stagedHostFiles.clear();
  if (!plan->stagingHost.empty()) rmdir(plan->stagingHost.c_str());
  plan->stagingHost.clear();
}
