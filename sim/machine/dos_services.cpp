/*
 * Answers a DOS call by rewriting the registers in place: AH chooses between presence, time and
 * date, and the given clock value is turned into civil time for the last two.
 */
#include "sim/machine/dos_services.h"

#include "wire/host_contract.h"
#include "wire/interrupts.h"
#include "sim/machine/machine_clock.h"

namespace sim {

using wire::make_word;

void dos_interrupt(wire::Registers& regs, int64_t machine_micros, bool presence_answer) {
    const uint8_t function = wire::high_byte(regs.ax);
    if (function == contract::kPresenceFunction) {
        if (!presence_answer) return;
        regs.ax = contract::kHostSignature;
        regs.bx = kPresenceBx;
        return;
    }
    if (function != wire::kDosGetTime && function != wire::kDosGetDate) return;
    const CivilTime t = micros_to_civil(machine_micros);
    if (function == wire::kDosGetTime) {
        regs.cx = wire::make_word(static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute));
        // DL counts hundredths of a second: 987654 microseconds give 98.
        regs.dx = wire::make_word(static_cast<uint8_t>(t.second), static_cast<uint8_t>(t.microsecond / 10000));
    } else {
        regs.cx = static_cast<uint16_t>(t.year);
        regs.dx = wire::make_word(static_cast<uint8_t>(t.month), static_cast<uint8_t>(t.day));
        // AH keeps the function number, AL takes the weekday.
        regs.ax = wire::make_word(function, static_cast<uint8_t>(t.weekday));
    }
}

}  // namespace sim
