// Attach, terminal I/O, the activity log and the end of the program: the door's side of the
// host link. None of these return errors: terminate ends the program with 0 inside any wait,
// lost carrier with 1 at any output (door_log excepted).
#pragma once

#include <cstdint>

#include "door/platform/far.h"

namespace host {

// Non-zero (the host's BX) when the host answers the presence query.
uint16_t door_host_present();
// Finds the host, waits up to 20 s for the go-ahead, asks for the host's version (up to 5 s) and
// fills `link`: the version stays empty when the host gave none. Returns the node.
uint16_t door_attach();

uint16_t door_send(uint16_t queue, wire::FarAddress frame, uint16_t length);
uint16_t door_receive(uint16_t queue, wire::FarAddress buffer, uint16_t size);

int door_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
int door_write(const char* text);
int door_write_to(uint16_t node, const char* text);
int door_print_line(const char* text);
// `nodes` ends with 255. Returns when the host has delivered the text.
void door_write_bulk(const char* text, const uint16_t* nodes);
int door_log(const char* text);
void door_logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `dest` must hold limit + 1 bytes.
int door_read_line(char* dest, uint16_t limit);
int door_read_line_timed(char* dest, uint16_t limit, uint16_t seconds);

// `dest` holds 10 bytes: at most 9 characters. Returns the length; 0 when the host gave none.
// Sets link.old_host from the version (before "6.65": the old record request).
int door_host_version(char* dest);
// `dest` holds kReplyReceiveSize - 4 bytes.
int door_text_request(char* dest);

void door_check_carrier(uint16_t node);
[[noreturn]] void door_exit(int code);

// A stretch that must run to its end once begun, such as a redemption whose code is recorded: a
// terminate that the record request's wait takes inside it is kept, and ends the door with 0 at
// its first receive after the stretch. Lost carrier still ends the door at its next output.
void door_hold_terminate();
void door_release_terminate();
// A wait that took the terminate frame: the door ends with 0, unless a stretch holds it.
void door_take_terminate();
// Every receive first: a terminate kept through a stretch that is over ends the door with 0.
void door_end_if_terminated();

}  // namespace host
