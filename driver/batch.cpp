#include "driver/batch.h"

#include <cstdio>

#include "image/display.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "resource/iff.h"
#include "resource/loader.h"
#include "resource/pack.h"

const char* const pack_file_names[PACK_COUNT] = {"disk1.res", "disk2.res", "disk3.res",
                                                 "disk4.res"};

void finish() {
  mem_shutdown();
  plat_exit(0);
}

void batch_convert() {
  mem_init();
  mode_select(0);
  for (const char* pack : pack_file_names) res_add_pack(pack);
  con_write("processing: ");
  for (const char* name : picture_names) {
    // The backspace and blank erase the last character shown: the blank after
    // "processing: ", or the dithering spinner of the picture before.
    char progress[32];
    std::snprintf(progress, sizeof progress, "\b \n  %-14s", name);
    con_write(progress);
    BlockHandle h = res_load(name);
    image_write_iff(h, name);
    mem_free(h);
  }
  con_write("\nprocessing completed\n");
}

void batch_run() {
  batch_convert();
  finish();
}
