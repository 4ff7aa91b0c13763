// vxmodinstall: shows and changes the instance record of a whole product,
// every file that carries a placeholder block, all or none, with a journal
// that a run cut short leaves for -recover.
//
//   command line and mode rules          command_line.h
//   exit statuses beside the tool's      exit_codes.h
//   the product's files: walk, search    product_walk.h
//   what the blocks hold                 product_record.h
//   JSON output                          json_writer.h
//   -show                                show_product.h
//   state directory, backup mirror       state_dir.h
//   journal                              journal.h
//   a writing mode's plan, carried out   plan.h
//   install, modify                      change_product.h
//   -restore                             restore.h
//   -recover                             recover.h
#pragma once

/// The whole program: parses argv, runs one mode, prints its report on
/// standard output and its message on standard error. Returns the exit
/// status.
int vxmodinstall_main(int argc, char** argv);
