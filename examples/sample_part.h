/*
 * A part of a product that a program links as a static library: it carries
 * its own placeholder block, so the program file holds two, and
 * vxpatchinst writes the record into both.
 */
#ifndef VXSAMPLE_PART_H
#define VXSAMPLE_PART_H

/* Prints the record installed in the part's own block; 0 when there is
 * one, 1 (with a note on standard error) when the block is still empty. */
int vxsample_part_print(void);

#endif
