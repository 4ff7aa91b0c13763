/*
 * vxc.h - public interface of the common library (vxcommon).
 *
 * Plain C: usable from C99 or later and from C++. No function lets a C++
 * exception escape. Sizes and counts are ints; a destination size always
 * counts the byte for the terminating NUL.
 */
#ifndef VXC_H
#define VXC_H

#include <dirent.h>
#include <stdarg.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library is built with hidden visibility; what this header declares is
 * its interface and stays visible (also to a program that hides its own). */
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC visibility push(default)
#endif

#ifdef __cplusplus
#define VXC_NOEXCEPT noexcept
#else
#define VXC_NOEXCEPT
#endif

#if defined(__GNUC__) || defined(__clang__)
#define VXC_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define VXC_PRINTF_LIKE(fmt, args)
#endif

/* On the functions whose variable list ends with a null pointer: the
 * compiler warns (-Wformat, in -Wall) when a call lacks that last null
 * pointer or ends with a plain 0, which is not a pointer on 64-bit systems. */
#if defined(__GNUC__) || defined(__clang__)
#define VXC_SENTINEL __attribute__((sentinel))
#else
#define VXC_SENTINEL
#endif

/* ---- option flags word ------------------------------------------------ */
#define VXC_OPT_ABBREV 0x01         /* unambiguous prefixes select an option */
#define VXC_OPT_CASE_SENSITIVE 0x02 /* no case folding of option names */
#define VXC_OPT_IGNORE_BAD 0x04     /* skip words that match nothing or fail */
#define VXC_OPT_NO_EXIT 0x08        /* help and version return, not exit */
#define VXC_OPT_ECHO 0x10           /* every message also goes to stderr */
#define VXC_OPT_DSN_OPTIONAL 0x20   /* a declared DSN may be left out */
#define VXC_OPT_EMPTY_ARRAY 0x40    /* a string array may get no elements */
#define VXC_OPT_NO_ENV_CONNSTR 0x80 /* VX_CONNSTR is not consulted */

/* ---- vxc_CopyResult status -------------------------------------------- */
#define VXC_COPY_OK 0           /* everything was stored */
#define VXC_COPY_TRUNCATED 1    /* output cut to the destination size */
#define VXC_COPY_NULL_ARG 2     /* null destination or source; nothing stored */
#define VXC_COPY_OVERLAP 3      /* source and destination overlap */
#define VXC_COPY_FORMAT_ERROR 4 /* the system formatter failed */

/* ---- directory enumeration errors ------------------------------------- */
#define VXC_DIRENUM_NOT_OPEN (-600003)
#define VXC_DIRENUM_NAME_TOO_LONG (-600002)

/* ---- sizes of the embedded instance record ---------------------------- */
#define VXC_PLACEHOLDER_LEN 8191  /* marker characters of the block */
#define VXC_RECORD_AREA_SIZE 2592 /* bytes of the record area */

/* Longest text of each record field, in characters (a buffer for one needs
 * one byte more, for its NUL). The port is decimal, at most 5 digits. */
#define VXC_INSTANCE_NAME_MAX 255  /* instance name */
#define VXC_ADMIN_NAME_MAX 256     /* instance administrator */
#define VXC_INSTANCE_HOME_MAX 1024 /* instance home directory */
#define VXC_DAEMON_HOME_MAX 1024   /* daemon home directory */

/* ---- classes in vxc_ctypeAsciiTab --------------------------------------
 * Each entry of vxc_ctypeAsciiTab is a set of these bits; only the ASCII
 * values 0..127 have any. Test one with &:
 *   if (vxc_ctypeAsciiTab[(unsigned char)c + 128] & VXC_CTYPE_DIGIT) ...
 */
#define VXC_CTYPE_CNTRL 0x01  /* control: 0..31 and 127 */
#define VXC_CTYPE_PRINT 0x02  /* printable: 32..126, the space included */
#define VXC_CTYPE_SPACE 0x04  /* white space: 9..13 and the space */
#define VXC_CTYPE_DIGIT 0x08  /* decimal digit */
#define VXC_CTYPE_XDIGIT 0x10 /* hexadecimal digit: 0-9, A-F, a-f */
#define VXC_CTYPE_UPPER 0x20  /* upper-case letter A-Z */
#define VXC_CTYPE_LOWER 0x40  /* lower-case letter a-z */
#define VXC_CTYPE_PUNCT 0x80  /* printable, not a space, letter or digit */

/* ---- types ------------------------------------------------------------ */

/*
 * Outcome of a bounded copy or format call. When a record is passed, every
 * call writes all five members on every path.
 *   status   VXC_COPY_* code; non-zero means the text is not complete.
 *   written  bytes stored by the call (terminator included for strings).
 *   length   length of the text now in the destination (bytes copied for
 *            vxc_memcpy).
 *   end      address of the terminating NUL, or NULL (refused, size 0,
 *            and always for vxc_memcpy).
 *   needed   full length the operation wanted to store (0 for formats).
 *
 * Checking for a cut copy:
 *   vxc_CopyResult r;
 *   vxc_strcpy(buf, sizeof buf, name, &r);
 *   if (r.status != VXC_COPY_OK) return -1;  (cut, null or overlap)
 */
typedef struct vxc_CopyResult {
  int status;
  int written;
  int length;
  char* end;
  int needed;
} vxc_CopyResult;

/*
 * Parsed view of an embedded instance record. The pointers lead into the
 * caller's record buffer, into the environment or to the constant "-";
 * nothing is allocated and nothing needs releasing.
 */
typedef struct InstanceInfo {
  const char* instance_name; /* at most 255 characters */
  int daemon_port;           /* TCP port of the instance's daemon */
  const char* admin_name;    /* instance administrator, at most 256 */
  const char* instance_home; /* installation directory, at most 1024 */
  const char* daemon_home;   /* daemon's home directory, at most 1024 */
  int access_ctl;            /* access-control switch */
} InstanceInfo;

/*
 * One instance of the machine's registry file. The strings are owned by
 * the entry: release them with vxc_inst_info_by_name_free().
 */
typedef struct InstanceRegistryEntry {
  char* instance_name;
  int daemon_port;
  char* admin_name;
  char* install_dir;
  char* daemon_home;
} InstanceRegistryEntry;

/* Option callbacks, called inside the call that parses, on its thread.
 *   vxc_opt_str_callback  kind 'Z': gets the option as written (without
 *                         its dashes) and its value; cannot refuse.
 *   vxc_opt_val_callback  kind 't': also gets the user data given after it
 *                         in the option list and a message buffer of msg_size
 *                         bytes; returns non-zero to accept the value, 0 to
 *                         refuse it (with the reason in msg, or msg left
 *                         empty for the library's own message).
 *   vxc_opt_func          <HELPFUNC> and <VERSFUNC>: called for the help or
 *                         version words instead of printing.
 * The value points into argv (or the word vector): copy it to keep it. */
typedef void (*vxc_opt_str_callback)(const char* option_name, const char* value);
typedef int (*vxc_opt_val_callback)(const char* option_name, const char* value, void* user_data,
                                    char* msg, int msg_size);
typedef void (*vxc_opt_func)(void);

/* ---- option parsing ----------------------------------------------------
 * The option specs follow msgbuf_size: groups of (spec text, target, extras)
 * ended by a null spec pointer. Returns the index of the first operand, or
 * -1 with the reasons in msgbuf: each message is appended after a "\n"
 * (some end in "\n" of their own), the whole cut to msgbuf_size - 1.
 * Help and version words end the process with status 0 unless
 * VXC_OPT_NO_EXIT is given; with it the result does not show that they
 * were given (declare <HELPFUNC>/<VERSFUNC> to be told).
 * Write the terminator as (const char*)NULL and every size as an int.
 *   int first = vxc_getoptions(argc, argv, 0, msg, (int)sizeof msg,
 *                              "port=i", &port, (const char*)NULL);
 *   if (first < 0) { fprintf(stderr, "%s\n", msg); return 2; }
 */
int vxc_getoptions(int argc, char** argv, int flags, char* msgbuf, int msgbuf_size,
                   ... /* spec, target, extras..., NULL */) VXC_NOEXCEPT VXC_SENTINEL;
/* vxc_getoptions with the option list as a va_list (for wrappers that take
 * the specs themselves); specs is read up to its null spec pointer. */
int vxc_vgetoptions(int argc, char** argv, int flags, char* msgbuf, int msgbuf_size,
                    va_list specs) VXC_NOEXCEPT;
/* Options read from an argument file, or from standard input when path is
 * NULL. Each line (read in pieces of at most 1023 bytes) gives its first
 * and second word; blank lines and lines starting with "#" are skipped. A
 * word that starts with '"' runs to the next unescaped '"'; a plain word to
 * the next unescaped blank. Backslashes stay in the words.
 * The vector is shaped like main's: element 0 is path (or "<stdin>"), the
 * words follow, then a NULL entry; *count (when count is not NULL) does not
 * include that entry. When vector is not NULL the caller owns *vector and
 * releases it with vxc_filegetoptions_free(), also after a failed scan;
 * otherwise the call releases it. Scan messages start with path or
 * "<stdin>". Returns -1 without touching *count and *vector when the file
 * cannot be read ("Can't open <path>: error <errno>", ...), else the
 * scan's result. So start with a NULL vector and always release it:
 *     char** v = NULL;
 *     int i = vxc_filegetoptions(path, &n, &v, 0, msg, sizeof msg, ..., NULL);
 *     ... when i >= 0, operands are v[i] .. v[n - 1] ...
 *     vxc_filegetoptions_free(v);
 */
int vxc_filegetoptions(const char* path, int* count, char*** vector, int flags, char* msgbuf,
                       int msgbuf_size, ... /* specs, NULL */) VXC_NOEXCEPT VXC_SENTINEL;
/* Frees every element and the vector; NULL is ignored. */
void vxc_filegetoptions_free(char** vector) VXC_NOEXCEPT;
/* Options split from the string str (neither str nor cmdname may be NULL).
 * White space separates words; single or double quotes group text (the
 * quotes are removed; inside them a backslash is removed and the next
 * character kept); an unquoted backslash is removed. Element 0 is cmdname,
 * the words follow, then a NULL entry; *count includes element 0, not the
 * NULL entry. Ownership as for vxc_filegetoptions(), released with
 * vxc_strgetoptions_free(). Returns -1 without touching *count and *vector
 * when the string cannot be split ("<cmdname>: unmatched <quote>"), else
 * the scan's result. */
int vxc_strgetoptions(const char* str, const char* cmdname, int* count, char*** vector, int flags,
                      char* msgbuf, int msgbuf_size,
                      ... /* specs, NULL */) VXC_NOEXCEPT VXC_SENTINEL;
/* Frees the block behind element 0 and the vector; NULL is ignored. */
void vxc_strgetoptions_free(char** vector) VXC_NOEXCEPT;
/* Command name of a path (base name, a trailing "Cmd" removed) in buffer,
 * or path itself when it does not fit in size bytes. */
const char* vxc_getcmdname(const char* path, char* buffer, int size) VXC_NOEXCEPT;
/* Writes text to stream with every "<CMD>" replaced by cmdname. */
void vxc_dump_help(FILE* stream, const char* cmdname, const char* text) VXC_NOEXCEPT;
/* "Vorlaxen Release 7.0.5.2.0", cut to size - 1 characters; returns
 * buffer. */
char* vxc_get_version_name(char* buffer, int size) VXC_NOEXCEPT;
/* Stores the five parts of the release (7, 0, 5, 2, 0) through the
 * pointers that are not NULL. */
void vxc_get_version_numbers(int* first, int* second, int* third, int* fourth,
                             int* fifth) VXC_NOEXCEPT;
/* 1 when text could be a data source name, the operand that <DSN> takes:
 * not empty, not only blanks, and none of []{}(),;?*=!@\/ in it; else 0
 * (also for NULL). */
int vxc_opt_looks_like_dsn(const char* text) VXC_NOEXCEPT;
/* 1 when text is a connection string, the operand that <CONNSTR> takes:
 * key=value pairs separated by ';' (a leading and a trailing ';' allowed),
 * each key made of the characters a data source name may hold; else 0
 * (also for NULL and ""). */
int vxc_opt_looks_like_connstr(const char* text) VXC_NOEXCEPT;

/* ---- embedded instance record ------------------------------------------
 * All return 0 on success and 1 on failure. record points at a record
 * area of VXC_RECORD_AREA_SIZE bytes; nothing past it is read, and a field
 * that does not end inside it, or is longer than its limit, fails. With
 * apply_env the VX_ and VORLAXEN_ environment overrides apply.
 * After a failed vxc_get_instance_info the members parsed before the bad
 * field keep their values, the rest their defaults ("-", -1, NULL, 0).
 * On failure vxc_get_instance_name stores "-" and vxc_get_daemon_port -1
 * (it also fails for a port of -1); the other accessors store nothing. A
 * null out-pointer gives 1.
 *   int port;
 *   if (vxc_get_daemon_port(area, &port, 1) != 0) return -1;  (no port)
 */
int vxc_get_instance_info(const char* record, InstanceInfo* info, int apply_env) VXC_NOEXCEPT;
int vxc_get_instance_name(const char* record, const char** name, int apply_env) VXC_NOEXCEPT;
int vxc_get_daemon_port(const char* record, int* port, int apply_env) VXC_NOEXCEPT;
int vxc_get_admin_name(const char* record, const char** name, int apply_env) VXC_NOEXCEPT;
int vxc_get_instance_home(const char* record, const char** home, int apply_env) VXC_NOEXCEPT;
int vxc_get_daemon_home(const char* record, const char** home, int apply_env) VXC_NOEXCEPT;
int vxc_get_access_ctl(const char* record, int* access_ctl) VXC_NOEXCEPT;

/* ---- derived configuration paths (0 success, 1 failure) ----------------
 * The path is written to dst, cut to dst_size - 1 characters. 0: it came
 * from the environment (possibly cut) or was built whole from the record;
 * 1: a null record or dst (named functions), a record that cannot be read
 * (dst then holds the path under /var/Vorlaxen), or a built path that was
 * cut.
 */
/* The path of file_name for the record's instance:
 *   1. with apply_env, when the variable env_name is set (even empty), its
 *      value, cut to fit, result 0;
 *   2. else "<daemon home>/<file_name>", the daemon home read from record
 *      as vxc_get_instance_info(record, &info, apply_env) reads it, joined
 *      with one "/" and nothing normalised; 1 when it was cut;
 *   3. when the record cannot be read, "/var/Vorlaxen/<file_name>", 1.
 * record and dst are not checked for NULL here (they are by the three
 * named functions below). */
int vxc_get_path(const char* record, const char* env_name, const char* file_name, char* dst,
                 int dst_size, int apply_env) VXC_NOEXCEPT;
/* vxc_get_path with SYSODBCINI and "sys.odbc.ini"; 1 for a NULL record or
 * dst, with nothing written. */
int vxc_get_sys_odbc_ini(const char* record, char* dst, int dst_size, int apply_env) VXC_NOEXCEPT;
/* vxc_get_path with SYSVXCONNECTINI and "sys.vxconnect.ini"; NULL as above. */
int vxc_get_sys_vxconnect_ini(const char* record, char* dst, int dst_size,
                              int apply_env) VXC_NOEXCEPT;
/* vxc_get_path with VX_SNMP_INI and "snmp.ini"; NULL as above. */
int vxc_get_snmp_ini(const char* record, char* dst, int dst_size, int apply_env) VXC_NOEXCEPT;
/* The daemon's local socket, "<dir>/.socket_<number>" with number written
 * as by "%5.5d" (66 gives .socket_00066, -1 gives .socket_-00001). dir is
 * UNIXSOCKPATH when set and not empty, else the record's instance home
 * (environment overrides always applied), else /var/Vorlaxen (result 1
 * when the record cannot be read). unused is accepted and never read.
 *   char sock[108];
 *   if (vxc_get_unix_domain_sockname(area, sock, (int)sizeof sock, 0, 66) != 0)
 *     return -1;  (no record, or the name was cut)
 */
int vxc_get_unix_domain_sockname(const char* record, char* dst, int dst_size, int unused,
                                 int number) VXC_NOEXCEPT;

/* ---- instance registry file --------------------------------------------
 * The file is VX_INSTANCE_INFO when that is set, else
 * "/etc/Vorlaxen/instance_info". An entry starts with a header line
 * "[ name ]" (one blank on each side; "[name]" is no header) followed by
 * InstallDir=, InstanceAdministrator=, DaemonHome= and VX_PORT= lines.
 * Both lookups return 0 when found and 1 with a one-line message in msg
 * (cut to msg_size - 1; msg may be NULL).
 * On success the entry owns heap strings: release them with
 * vxc_inst_info_by_name_free(), which also zeroes the entry.
 * By name: on failure the entry keeps what was already filled; release it.
 * By daemon home (compared in canonical form): on failure the entry is
 * zeroed, or left untouched when home_dir itself cannot be resolved.
 *   InstanceRegistryEntry e;
 *   if (vxc_get_inst_info_by_name("inst1", &e, msg, sizeof msg) != 0) {
 *     vxc_inst_info_by_name_free(&e);
 *     return -1;
 *   }
 */
/* The entry whose header names name; its lines run to the first line that
 * does not start with a letter. A later entry of the same name overrides. */
int vxc_get_inst_info_by_name(const char* name, InstanceRegistryEntry* entry, char* msg,
                              int msg_size) VXC_NOEXCEPT;
/* The first entry whose DaemonHome names the directory home_dir names
 * (both canonicalized, so links and ".." match); its lines run to the next
 * header, and all five fields must be present. */
int vxc_get_inst_info_by_daemon_home(const char* home_dir, InstanceRegistryEntry* entry, char* msg,
                                     int msg_size) VXC_NOEXCEPT;
/* Frees the entry's strings and zeroes it; NULL and a zeroed entry are
 * ignored, so releasing twice is harmless. */
void vxc_inst_info_by_name_free(InstanceRegistryEntry* entry) VXC_NOEXCEPT;

/* ---- bounded copying and formatting ------------------------------------
 * Return the destination, or NULL when they refuse a null or overlapping
 * argument. A cut text is reported only through the optional result. With
 * a size of 0 or less nothing is stored (status VXC_COPY_TRUNCATED); any
 * text stored is terminated.
 */
/* Copies src into dst. */
char* vxc_strcpy(char* dst, int dst_size, const char* src, vxc_CopyResult* result) VXC_NOEXCEPT;
/* Copies at most count characters of src into dst and a NUL; never pads. */
char* vxc_strncpy(char* dst, int dst_size, const char* src, int count,
                  vxc_CopyResult* result) VXC_NOEXCEPT;
/* Appends src to the text in dst; dst_size is the size of all of dst. */
char* vxc_strcat(char* dst, int dst_size, const char* src, vxc_CopyResult* result) VXC_NOEXCEPT;
/* Copies count bytes, or the first dst_size of them (VXC_COPY_TRUNCATED);
 * no terminator is added. */
void* vxc_memcpy(void* dst, int dst_size, const void* src, int count,
                 vxc_CopyResult* result) VXC_NOEXCEPT;
/* Formats as snprintf does, into dst; needed is always 0 (the text is not
 * formatted twice to measure it). VXC_COPY_FORMAT_ERROR when the system
 * formatter failed. */
char* vxc_snprintf(char* dst, int dst_size, vxc_CopyResult* result, const char* format,
                   ...) VXC_NOEXCEPT VXC_PRINTF_LIKE(4, 5);
/* vxc_snprintf with a va_list. */
char* vxc_vsnprintf(char* dst, int dst_size, vxc_CopyResult* result, const char* format,
                    va_list ap) VXC_NOEXCEPT VXC_PRINTF_LIKE(4, 0);

/* ---- character tables and string functions -----------------------------
 * The tables cover -128..255: index with (value + 128), so a signed char,
 * an unsigned char and EOF all work. They do not depend on the locale.
 */
/* The upper-case form of each value: only 'a'..'z' change; -128..-2 give
 * the unsigned value of the same byte (v + 256); EOF gives EOF. */
extern const int vxc_toupperAsciiTab[384];
/* The lower-case form, likewise: only 'A'..'Z' change. */
extern const int vxc_tolowerAsciiTab[384];
/* The VXC_CTYPE_* classes of each value; 0 outside 0..127. */
extern const unsigned char vxc_ctypeAsciiTab[384];
/* Turn the ASCII letters of text (not NULL) into lower (upper) case in
 * place, through the tables above; return text. */
char* vxc_locase(char* text) VXC_NOEXCEPT;
char* vxc_upcase(char* text) VXC_NOEXCEPT;
/* 1 when text holds at least one character and only the digits 0-9, else
 * 0 (also for NULL). */
int vxc_strIsAllDigits(const char* text) VXC_NOEXCEPT;
/* The last character of text that is in set, or NULL when there is none;
 * neither may be NULL. */
const char* vxc_strrpbrk(const char* text, const char* set) VXC_NOEXCEPT;
/* The system's text for errnum in dst ("error <n>" when it has none), cut
 * to dst_size - 1 characters; returns dst, or NULL for a NULL dst. */
char* vxc_strerror(int errnum, char* dst, int dst_size) VXC_NOEXCEPT;

/* ---- path names and file tests -----------------------------------------
 * vxc_basename and vxc_dirname split by text alone ("/usr/lib/" gives "lib"
 * and "/usr") and return what the bounded copy returns: dst, or NULL when
 * dst is NULL or overlaps the piece to copy.
 * vxc_CanonPath stores the canonical absolute form of an existing path (its
 * directory part with bit 0 of flags) and returns dst, or NULL with status
 * VXC_COPY_FORMAT_ERROR and the system error in *err. A cut result still
 * returns dst with status VXC_COPY_OK: compare length with needed.
 *   if (vxc_CanonPath(p, buf, sizeof buf, &r, &err, 0) == NULL ||
 *       r.needed > r.length) return -1;
 * vxc_FileUnlink returns 0 when removed, 1 with *err set otherwise. The
 * tests follow symbolic links and answer 1 or 0; an error reads as 0.
 */
char* vxc_basename(const char* path, char* dst, int dst_size, vxc_CopyResult* result) VXC_NOEXCEPT;
char* vxc_dirname(const char* path, char* dst, int dst_size, vxc_CopyResult* result) VXC_NOEXCEPT;
char* vxc_CanonPath(const char* path, char* dst, int dst_size, vxc_CopyResult* result, int* err,
                    int flags) VXC_NOEXCEPT;
int vxc_FileUnlink(const char* path, int* err) VXC_NOEXCEPT;
int vxc_IsADirectory(const char* path) VXC_NOEXCEPT;
int vxc_IsAFile(const char* path) VXC_NOEXCEPT;
int vxc_PathExists(const char* path) VXC_NOEXCEPT;

/* ---- temporary files and directory enumeration -------------------------
 * vxc_TempFile creates "<dir>/<prefix>.<n>.XXXXXX" exclusively, mode 0600,
 * in dir or (dir NULL) in vxc_TempDir()'s answer, and returns dst holding
 * the name, or NULL: result->status VXC_COPY_TRUNCATED when the name does
 * not fit dst, VXC_COPY_FORMAT_ERROR with *err when creation failed. Flags:
 * 1 large-file creation, 2 keep the file open and hand its descriptor out
 * through fd (otherwise it is closed and stays on disk, empty).
 * vxc_TempDir stores TMPDIR (or "/tmp") and returns dst, NULL when cut.
 * Enumeration: Init fills *handle (NULL on failure); Next returns 1 per
 * name (".", ".." included, system order) and 0 at the end (*err 0), on
 * failure (*err errno), for a name that did not fit (*err
 * VXC_DIRENUM_NAME_TOO_LONG; that entry is skipped) or an empty handle
 * (VXC_DIRENUM_NOT_OPEN); Close empties *handle.
 *   DIR* h = NULL;
 *   if (!vxc_DirEnumInit(&h, path, &err)) return -1;
 *   while (vxc_DirEnumNext(&h, name, sizeof name, &err) ||
 *          err == VXC_DIRENUM_NAME_TOO_LONG)
 *     if (err == 0) use(name);
 *   vxc_DirEnumClose(&h, NULL);
 */
char* vxc_TempFile(const char* dir, const char* prefix, char* dst, int dst_size, int* fd,
                   vxc_CopyResult* result, int* err, int flags) VXC_NOEXCEPT;
char* vxc_TempDir(char* dst, int dst_size, vxc_CopyResult* result) VXC_NOEXCEPT;
int vxc_DirEnumInit(DIR** handle, const char* path, int* err) VXC_NOEXCEPT;
int vxc_DirEnumNext(DIR** handle, char* dst, int dst_size, int* err) VXC_NOEXCEPT;
int vxc_DirEnumClose(DIR** handle, int* err) VXC_NOEXCEPT;

#if defined(__GNUC__) || defined(__clang__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* VXC_H */
