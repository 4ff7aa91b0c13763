/*
 * A part of a product that a program links as a static library: it carries
 * its own placeholder block, so the program file holds two, and
 * vxpatchinst writes the record into both.
 */
#ifndef VXSAMPLE_PART_H
#define VXSAMPLE_PART_H

/* Prints the record at record (a block as the file holds it) as the part
 * named who reads it; 0, or 1 with a note on standard error when the
 * block holds no record. */
int vxsample_print_record(const char* who, const char* what, const char* record);

/* Prints the record installed in the part's own block, as above. */
int vxsample_part_print(void);

#endif
