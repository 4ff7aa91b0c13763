// The two argument readers behind vxc_filegetoptions and vxc_strgetoptions.
// Private to the library and its tests.
#pragma once

namespace vxc {

// Reads the argument file at path (standard input when path is null) into
// a vector shaped like main's: element 0 a copy of path or "<stdin>", then
// one or two words per line, then a null entry. Every element is its own
// malloc'd copy; release the vector with vxc_filegetoptions_free.
// Returns 1 and stores the count (null entry not included) and the vector;
// returns 0 after appending a message to msgbuf (and echoing it to standard
// error when echo is non-zero), with nothing stored, nothing left allocated
// and no file left open.
int getArgsFromFile(const char* path, int* count, char*** vector, char* msgbuf, int msgbuf_size,
                    int echo) noexcept;

// Splits str into words (white space separates; quotes and backslashes as
// documented in vxc.h) into a vector whose element 0 is a copy of cmdname.
// One malloc'd block holds cmdname and the words, cut in place; element 0
// points at it. Release the vector with vxc_strgetoptions_free.
// Returns 1 and stores the count (element 0 included, null entry not) and
// the vector; returns 0 after appending "<cmdname>: ..." to msgbuf, with
// nothing stored and nothing left allocated. Neither str nor cmdname may be
// null.
int getArgsFromStr(const char* str, const char* cmdname, int* count, char*** vector, char* msgbuf,
                   int msgbuf_size, int echo) noexcept;

}  // namespace vxc
