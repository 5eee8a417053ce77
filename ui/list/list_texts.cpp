// The row texts of the detection lists, by the action result and infection type tables.
#include "ui/list/list_texts.h"

#include "ui/list/list_limits.h"
#include "ui/list/list_services.h"

namespace {

// Turns the numbers of a detection row into resource texts by using each as a table index; a
// number outside its table gives id 0, which the two text functions show as "?".
const int kActionResultTexts[] = {100, 101, 102, 103, 104, 105, 106, 100, 106, 106};
const int kInfectionTypeTexts[] = {110, 111, 112, 113, 114};
const WCHAR kUnknown[] = u"?";

}  // namespace

int ActionResultTextId(int actionResult) {
  if (actionResult < 0 || actionResult >= (int)(sizeof kActionResultTexts / sizeof kActionResultTexts[0])) return 0;
  // Several results share a text: 0 and 7 give 100, while 6, 8 and 9 give 106. Result 10 is past
  // the end and never gets here.
  return kActionResultTexts[actionResult];
}

int InfectionTypeTextId(int infectionType) {
  if (infectionType < 0 || infectionType >= (int)(sizeof kInfectionTypeTexts / sizeof kInfectionTypeTexts[0]))
    return 0;
  return kInfectionTypeTexts[infectionType];
}

const WCHAR* ActionResultText(int actionResult) {
  const int id = ActionResultTextId(actionResult);
  return id ? ListText(id) : kUnknown;
}

const WCHAR* InfectionTypeText(int infectionType) {
  const int id = InfectionTypeTextId(infectionType);
  return id ? ListText(id) : kUnknown;
}

int ActionNameTextId(int action) {
  if (action == kListActionDelete) return 29;
  if (action == kListActionClean) return 1;
  return 78;
}
