// The settings half of a test scheduler environment: integer and boolean settings held in
// maps, a save that can be made to fail. The rest of the environment is each test's own.
#pragma once
#include <map>

#include "scheduler/scheduler_env.h"

class MapSettingsEnv : public SchedulerEnv {
 public:
  int GetInt(int id, int* v) override { return Get(ints, id, v); }
  int SetInt(int id, int v) override { return Put(ints, id, v); }
  int GetBool(int id, int* v) override { return Get(bools, id, v); }
  int SetBool(int id, int v) override { return Put(bools, id, v); }

  std::map<int, int> ints, bools;
  bool saveFails = false;

 private:
  static int Get(std::map<int, int>& m, int id, int* v) {
    auto it = m.find(id);
    if (it == m.end()) return -1;
    *v = it->second;
    return 0;
  }
  int Put(std::map<int, int>& m, int id, int v) {
    if (saveFails) return -1;
    m[id] = v;
    return 0;
  }
};
