// Whether the phone radio is switched off, asked of the first telephony line that opens.
#pragma once

// 1 radio off, 0 on or no line device, -1 the telephony interface cannot be used.
int IsPhoneRadioOff();
