/* The status table compiled as C, as a C front end includes it. */
#include "xtrb5152_status.h"

const char* StatusTextFromC(uint16_t code) { return XtrStatusText(code); }
const char* StatusNameFromC(uint16_t code) { return XtrStatusName(code); }
