#include "driver/batch.h"

#include <cstdio>

#include "image/display.h"
#include "image/iff.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "resource/loader.h"
#include "resource/pack.h"

const char* const picture_names[PICTURE_COUNT] = {
    "char01.lbm",   "char02.lbm",   "char03.lbm",   "char04.lbm",   "char05.lbm",   "char06.lbm",
    "char07.lbm",   "char08.lbm",   "char11.lbm",   "char12.lbm",   "char17.lbm",   "char18.lbm",
    "char19.lbm",   "char20.lbm",   "char21.lbm",   "char22.lbm",   "char23.lbm",   "char24.lbm",
    "char25.lbm",   "char26.lbm",   "char27.lbm",   "char28.lbm",   "char29.lbm",   "char30.lbm",
    "char31.lbm",   "char32.lbm",   "char33.lbm",   "char34.lbm",   "char35.lbm",   "char36.lbm",
    "char37.lbm",   "char38.lbm",   "char39.lbm",   "char40.lbm",   "char41.lbm",   "char42.lbm",
    "char43.lbm",   "char44.lbm",   "char45.lbm",   "char46.lbm",   "char47.lbm",   "qavix6.lbm",
    "qavix8.lbm",   "qavix9.lbm",   "qavix10.lbm",  "qavix10b.lbm", "qavix11.lbm",  "qavix13.lbm",
    "qavix14.lbm",  "qavix14b.lbm", "qavix15.lbm",  "qavix15b.lbm", "qavix16.lbm",  "qavix17.lbm",
    "qavix17b.lbm", "qavix18.lbm",  "qavix18b.lbm", "qavix19.lbm",  "qavix19b.lbm", "qavix20.lbm",
    "qavix20b.lbm", "qavix20c.lbm", "qavix20d.lbm", "qavix21.lbm",  "office1.lbm",  "office1b.lbm",
    "office2.lbm",  "office4.lbm",  "office5.lbm",  "office6.lbm",  "office6a.lbm", "office6b.lbm",
    "office6c.lbm", "office7.lbm",  "office7b.lbm", "office8.lbm",  "office10.lbm", "pic_a.lbm",
    "pic_b.lbm",    "pic_c.lbm",    "pic_d.lbm",    "pic_e.lbm",    "pic_f.lbm",    "pic_g.lbm",
    "pic_h.lbm",    "pic_i.lbm",    "pic_j.lbm",    "pic_k.lbm",    "pic_l.lbm",    "pic_m.lbm",
    "pic_n.lbm",    "pic_o.lbm",    "pic_p.lbm",
};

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
