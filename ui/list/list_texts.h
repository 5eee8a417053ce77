// The texts that describe a detection row: an action result's and an infection type's
// text, and the name of an action in status lines.
#pragma once
#include "qnzplat/types.h"

// Text id of an action result (0 for a value no row names).
int ActionResultTextId(int actionResult);
// Text id of an infection type 0 to 4 (0 for any other value).
int InfectionTypeTextId(int infectionType);
// The resource text of the value, or "?" for a value no row names.
const WCHAR* ActionResultText(int actionResult);
const WCHAR* InfectionTypeText(int infectionType);
// Text id of an action's name: 29 delete, 1 clean, 78 anything else (quarantine).
int ActionNameTextId(int action);
