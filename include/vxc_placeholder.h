/*
 * vxc_placeholder.h - the placeholder block that a product file carries.
 *
 * A product program reserves room for its instance record by holding the
 * block text as data; vxpatchinst finds the block by the same text and
 * writes the record over its first VXC_RECORD_AREA_SIZE bytes.
 *
 * The block is 256 slots of 32 characters: "VORLAXEN_INSTALLER_REPLACE_",
 * the slot number as four lower-case hexadecimal digits, then "_" (the
 * last slot, 00ff, has no trailing "_"). VXC_PLACEHOLDER_TEXT expands to
 * that text as one string literal of VXC_PLACEHOLDER_LEN characters.
 *
 * Carry it so the compiler cannot fold the reads at build time, e.g.
 *   static const char block[] = VXC_PLACEHOLDER_TEXT;
 *   const char* record = block;
 *   __asm__ volatile("" : "+r"(record));   (the record is now opaque)
 *   vxc_get_instance_info(record, &info, 1);
 * A C compiler in pedantic mode warns that the literal is longer than C99
 * requires compilers to accept (-Woverlength-strings); C++ has no such limit.
 */
#ifndef VXC_PLACEHOLDER_H
#define VXC_PLACEHOLDER_H

/* The slot tables keep their rows. */
/* clang-format off */
#define VXC_PLACEHOLDER_SLOT_(hex) "VORLAXEN_INSTALLER_REPLACE_00" hex "_"

#define VXC_PLACEHOLDER_ROW_(hi)                                                   \
  VXC_PLACEHOLDER_SLOT_(hi "0") VXC_PLACEHOLDER_SLOT_(hi "1")                      \
  VXC_PLACEHOLDER_SLOT_(hi "2") VXC_PLACEHOLDER_SLOT_(hi "3")                      \
  VXC_PLACEHOLDER_SLOT_(hi "4") VXC_PLACEHOLDER_SLOT_(hi "5")                      \
  VXC_PLACEHOLDER_SLOT_(hi "6") VXC_PLACEHOLDER_SLOT_(hi "7")                      \
  VXC_PLACEHOLDER_SLOT_(hi "8") VXC_PLACEHOLDER_SLOT_(hi "9")                      \
  VXC_PLACEHOLDER_SLOT_(hi "a") VXC_PLACEHOLDER_SLOT_(hi "b")                      \
  VXC_PLACEHOLDER_SLOT_(hi "c") VXC_PLACEHOLDER_SLOT_(hi "d")                      \
  VXC_PLACEHOLDER_SLOT_(hi "e") VXC_PLACEHOLDER_SLOT_(hi "f")

/* Slots 00f0 to 00fe, then the last slot without its "_". */
#define VXC_PLACEHOLDER_LAST_ROW_                                                  \
  VXC_PLACEHOLDER_SLOT_("f0") VXC_PLACEHOLDER_SLOT_("f1")                          \
  VXC_PLACEHOLDER_SLOT_("f2") VXC_PLACEHOLDER_SLOT_("f3")                          \
  VXC_PLACEHOLDER_SLOT_("f4") VXC_PLACEHOLDER_SLOT_("f5")                          \
  VXC_PLACEHOLDER_SLOT_("f6") VXC_PLACEHOLDER_SLOT_("f7")                          \
  VXC_PLACEHOLDER_SLOT_("f8") VXC_PLACEHOLDER_SLOT_("f9")                          \
  VXC_PLACEHOLDER_SLOT_("fa") VXC_PLACEHOLDER_SLOT_("fb")                          \
  VXC_PLACEHOLDER_SLOT_("fc") VXC_PLACEHOLDER_SLOT_("fd")                          \
  VXC_PLACEHOLDER_SLOT_("fe") "VORLAXEN_INSTALLER_REPLACE_00ff"

#define VXC_PLACEHOLDER_TEXT                                                       \
  VXC_PLACEHOLDER_ROW_("0") VXC_PLACEHOLDER_ROW_("1") VXC_PLACEHOLDER_ROW_("2")    \
  VXC_PLACEHOLDER_ROW_("3") VXC_PLACEHOLDER_ROW_("4") VXC_PLACEHOLDER_ROW_("5")    \
  VXC_PLACEHOLDER_ROW_("6") VXC_PLACEHOLDER_ROW_("7") VXC_PLACEHOLDER_ROW_("8")    \
  VXC_PLACEHOLDER_ROW_("9") VXC_PLACEHOLDER_ROW_("a") VXC_PLACEHOLDER_ROW_("b")    \
  VXC_PLACEHOLDER_ROW_("c") VXC_PLACEHOLDER_ROW_("d") VXC_PLACEHOLDER_ROW_("e")    \
  VXC_PLACEHOLDER_LAST_ROW_
/* clang-format on */

#endif /* VXC_PLACEHOLDER_H */
