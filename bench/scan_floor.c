/*
 * scan_floor - the floor of a product scan: the least any program that
 * reads every file of a product and looks for a text in it must do. Threads
 * take the files of a list from a shared counter; each opens its file,
 * reads it in page-aligned reads of 1 MiB and looks for the text with
 * memmem (keeping the bytes a match could span across reads); it prints
 * the number of files that hold the text.
 *
 *   scan_floor [-t THREADS] [-u] TEXT LIST
 *
 * LIST holds one path a line. THREADS defaults to the number of processors.
 * -u gives each thread a descriptor table of its own (unshare(CLONE_FILES)),
 * so that its opens and closes take no lock the others take.
 * No walk, no order, no record: what is left of a scan when everything a
 * tool adds to it is taken away.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kReadSize = 1 << 20 };

static const char* text;
static size_t text_len;
static char** paths;
static size_t path_count;
static atomic_size_t next_path;
static atomic_size_t files_found;
static atomic_int failed;
static int own_tables;

static void* scan(void* arg) {
  (void)arg;
  if (own_tables && unshare(CLONE_FILES) != 0) atomic_store(&failed, 1);
  char* buf = NULL;
  /* Room for the carried bytes in front of the aligned read area. */
  const size_t front = (text_len + 4095) / 4096 * 4096;
  if (posix_memalign((void**)&buf, 4096, front + kReadSize) != 0) {
    atomic_store(&failed, 1);
    return NULL;
  }
  for (;;) {
    size_t i = atomic_fetch_add(&next_path, 1);
    if (i >= path_count) break;
    int fd = open(paths[i], O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      atomic_store(&failed, 1);
      continue;
    }
    /* The read area starts page-aligned; carried bytes sit just before it. */
    char* area = buf + front;
    size_t kept = 0;
    int found = 0;
    for (;;) {
      ssize_t got = read(fd, area, kReadSize);
      if (got < 0) {
        atomic_store(&failed, 1);
        break;
      }
      if (got == 0) break;
      char* from = area - kept;
      size_t have = kept + (size_t)got;
      if (memmem(from, have, text, text_len) != NULL) {
        found = 1;
        break;
      }
      kept = have < text_len - 1 ? have : text_len - 1;
      memmove(area - kept, from + have - kept, kept);
    }
    close(fd);
    if (found) atomic_fetch_add(&files_found, 1);
  }
  free(buf);
  return NULL;
}

int main(int argc, char** argv) {
  long threads = sysconf(_SC_NPROCESSORS_ONLN);
  int opt;
  while ((opt = getopt(argc, argv, "t:u")) != -1) {
    if (opt == 't') {
      threads = strtol(optarg, NULL, 10);
    } else if (opt == 'u') {
      own_tables = 1;
    } else {
      fprintf(stderr, "usage: scan_floor [-t THREADS] [-u] TEXT LIST\n");
      return 2;
    }
  }
  if (argc - optind != 2 || threads < 1) {
    fprintf(stderr, "usage: scan_floor [-t THREADS] [-u] TEXT LIST\n");
    return 2;
  }
  text = argv[optind];
  text_len = strlen(text);
  if (text_len == 0) return 2;
  FILE* list = fopen(argv[optind + 1], "r");
  if (list == NULL) {
    perror("scan_floor: list");
    return 1;
  }
  size_t room = 0;
  char* line = NULL;
  size_t line_room = 0;
  ssize_t n;
  while ((n = getline(&line, &line_room, list)) > 0) {
    if (line[n - 1] == '\n') line[n - 1] = '\0';
    if (path_count == room) {
      room = room ? 2 * room : 1024;
      char** grown = realloc(paths, room * sizeof *paths);
      if (grown == NULL) return 1;
      paths = grown;
    }
    paths[path_count++] = strdup(line);
  }
  free(line);
  fclose(list);
  pthread_t* ids = calloc((size_t)threads, sizeof *ids);
  if (ids == NULL) return 1;
  for (long i = 0; i < threads; ++i) pthread_create(&ids[i], NULL, scan, NULL);
  for (long i = 0; i < threads; ++i) pthread_join(ids[i], NULL);
  printf("%zu\n", atomic_load(&files_found));
  for (size_t i = 0; i < path_count; ++i) free(paths[i]);
  free(paths);
  free(ids);
  return atomic_load(&failed) ? 1 : 0;
}
