// Placeholder: every file, drive and directory service fails until the host backend lands.
#include "platform/internal.h"

namespace {
uint8_t current_drive = DRIVE_C;
}

void files_reset() { current_drive = DRIVE_C; }
void plat_map_drive(uint8_t, const char*) {}
const char* plat_drive_dir(uint8_t) { return nullptr; }
uint8_t dos_get_drive() { return current_drive; }
void dos_set_drive(uint8_t d) { current_drive = d; }
uint8_t dos_parse_drive(const char*) { return 0xFF; }
int dos_read_sector0(uint8_t, uint8_t*) { return -1; }
uint16_t bios_equipment_list() { return 0; }
int16_t dos_open_read(const char*) { return -1; }
int16_t dos_open_update(const char*) { return -1; }
int32_t dos_read(int16_t, void*, uint16_t) { return -1; }
int32_t dos_write(int16_t, const void*, uint16_t) { return -1; }
int32_t dos_seek(int16_t, int32_t, int) { return -1; }
int dos_eof(int16_t) { return -1; }
int32_t dos_file_length(int16_t) { return -1; }
int dos_close(int16_t) { return -1; }
int dos_find_first(const char*, uint8_t, FindRecord*) { return -1; }
int dos_find_next(FindRecord*) { return -1; }
