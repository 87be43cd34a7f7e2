/* The status table compiled as C, as a C front end includes it: through the
 * public header, whose XTR_STATUS_* constants the table makes. */
#include "xtrb5152.h"

const char* StatusTextFromC(uint16_t code) { return XtrStatusText(code); }
const char* StatusNameFromC(uint16_t code) { return XtrStatusName(code); }

/* 1 when the public constants a C caller compares with hold their values. */
int StatusConstantsFromC(void) {
    switch (0x9B81) {
    case XTR_STATUS_NO_CALIBRATION:
        break;
    default:
        return 0;
    }
    return XTR_STATUS_OK == 0 && XTR_STATUS_OPEN_FAILED == 0x0101 && XTR_STATUS_WARMING == 0xA400 &&
           XTR_STATUS_INTERNAL == 0xEE04 && XTR_STATUS_BRING_UP_READ_CONTROL == 0x9B01 &&
           XtrStatus_ButtonRead == 0x9B97;
}
