/* A file system with a delay per request, for the benchmarks and tests that
 * play a network share: a FUSE 3 passthrough of one folder that answers every
 * request after a set time and lets the kernel cache nothing (no entries, no
 * attributes, no listings, no file contents), so that every lookup, every
 * attribute fetch and every page of a folder listing is a round trip.
 *
 *   slowfs [--delay-us N] [--die-with-parent] [--control-fd FD] SOURCE MOUNTPOINT [FUSE options]
 *
 * With --control-fd it also plays a share that stops answering or goes
 * away, switched at run time by lines read from FD (a socket, a pipe or a
 * FIFO opened read-write, e.g. "3<>FIFO" in a shell):
 *   hang    every request from now on is held, unanswered, as by a server
 *           asleep, until "answer" or "vanish";
 *   vanish  every request, the held ones too, fails with ENOTCONN, as when
 *           the server has gone away;
 *   answer  requests are answered again (the held ones go on).
 * Each line applied is acknowledged by "ok" on FD when it is a socket (so
 * that the sender knows the switch has happened). At the end of FD's input,
 * requests are answered again, so that no request is held for good once
 * nobody is left to let it go.
 *
 * Runs in the foreground until unmounted (fusermount3 -u MOUNTPOINT, or
 * umount as root) or until it gets SIGINT, SIGTERM or SIGHUP, which unmount
 * it too. --die-with-parent sends it SIGTERM when the process that started
 * it ends, so that a crashed test leaves no mount behind. Requests are
 * answered by up to 256 threads at once, each after its own delay, as a
 * server far away would answer many requests in flight. */
#define FUSE_USE_VERSION 314
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static int source_fd = -1;
static long delay_ns = 500000;

static void wait_delay(void) {
  if (delay_ns <= 0) return;
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_nsec += delay_ns;
  until.tv_sec += until.tv_nsec / 1000000000L;
  until.tv_nsec %= 1000000000L;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
  }
}

/* How requests are answered now; switched by the control thread. */
enum mode { ANSWERING, HANGING, VANISHED };
static pthread_mutex_t mode_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t mode_changed = PTHREAD_COND_INITIALIZER;
static enum mode mode = ANSWERING;

static void unlock_mode(void* unused) {
  (void)unused;
  pthread_mutex_unlock(&mode_lock);
}

/* The start of every request: held while the share hangs, then 0 to go on
 * (after the delay) or the error to answer with. */
static int begin(void) {
  enum mode now = __atomic_load_n(&mode, __ATOMIC_ACQUIRE);
  if (now == ANSWERING) {
    /* The usual case, without the lock: many requests are in flight. */
    wait_delay();
    return 0;
  }
  pthread_mutex_lock(&mode_lock);
  /* Should the file system end while requests are held, their threads may
   * be cancelled inside the wait: the lock is given back then too. */
  pthread_cleanup_push(unlock_mode, NULL);
  while (__atomic_load_n(&mode, __ATOMIC_RELAXED) == HANGING) pthread_cond_wait(&mode_changed, &mode_lock);
  now = __atomic_load_n(&mode, __ATOMIC_RELAXED);
  pthread_cleanup_pop(1);
  if (now == VANISHED) return ENOTCONN;
  wait_delay();
  return 0;
}

static void set_mode(enum mode m) {
  pthread_mutex_lock(&mode_lock);
  __atomic_store_n(&mode, m, __ATOMIC_RELEASE);
  pthread_cond_broadcast(&mode_changed);
  pthread_mutex_unlock(&mode_lock);
}

static int control_fd = -1;

/* Reads the control lines until the end of the input (see the top). */
static void* control_loop(void* unused) {
  (void)unused;
  struct stat st;
  const int acknowledge = fstat(control_fd, &st) == 0 && S_ISSOCK(st.st_mode);
  char line[64];
  size_t used = 0;
  for (;;) {
    char c;
    const ssize_t n = read(control_fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c != '\n') {
      if (used + 1 < sizeof line) line[used++] = c;
      continue;
    }
    line[used] = '\0';
    used = 0;
    if (strcmp(line, "hang") == 0)
      set_mode(HANGING);
    else if (strcmp(line, "vanish") == 0)
      set_mode(VANISHED);
    else if (strcmp(line, "answer") == 0)
      set_mode(ANSWERING);
    else {
      fprintf(stderr, "slowfs: unknown control line \"%s\"\n", line);
      continue;
    }
    if (acknowledge && send(control_fd, "ok\n", 3, MSG_NOSIGNAL) != 3) break;
  }
  set_mode(ANSWERING);
  return NULL;
}

/* The path below the source folder: "/" is the folder itself. */
static const char* rel(const char* path) {
  while (*path == '/') ++path;
  return *path ? path : ".";
}

#define BEGIN()             \
  do {                      \
    const int e_ = begin(); \
    if (e_) return -e_;     \
  } while (0)
#define RESULT(expr) ((expr) < 0 ? -errno : 0)

static void* fs_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  /* Nothing is kept by the kernel: every request reaches us. */
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  cfg->auto_cache = 0;
  cfg->use_ino = 1;
  cfg->nullpath_ok = 0;
  conn->want &= ~(unsigned)(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO | FUSE_CAP_CACHE_SYMLINKS);
  return NULL;
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  BEGIN();
  if (fi) return RESULT(fstat((int)fi->fh, st));
  return RESULT(fstatat(source_fd, rel(path), st, AT_SYMLINK_NOFOLLOW));
}

static int fs_access(const char* path, int mask) {
  BEGIN();
  return RESULT(faccessat(source_fd, rel(path), mask, AT_SYMLINK_NOFOLLOW));
}

static int fs_readlink(const char* path, char* buf, size_t size) {
  BEGIN();
  const ssize_t n = readlinkat(source_fd, rel(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

struct open_dir {
  DIR* dir;
  off_t offset;
};

static int fs_opendir(const char* path, struct fuse_file_info* fi) {
  BEGIN();
  const int fd = openat(source_fd, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  struct open_dir* d = calloc(1, sizeof *d);
  if (!d) {
    close(fd);
    return -ENOMEM;
  }
  d->dir = fdopendir(fd);
  if (!d->dir) {
    const int e = errno;
    close(fd);
    free(d);
    return -e;
  }
  fi->fh = (uint64_t)(uintptr_t)d;
  return 0;
}

/* One page of the listing per request: the entries are handed over with their
 * offsets, so that the kernel asks again for every further page. */
static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset,
                      struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)path;
  (void)flags;
  BEGIN();
  struct open_dir* d = (struct open_dir*)(uintptr_t)fi->fh;
  if (offset != d->offset) {
    seekdir(d->dir, offset);
    d->offset = offset;
  }
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d->dir);
    if (!e) {
      if (errno) return -errno;
      break;
    }
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = e->d_ino;
    st.st_mode = (mode_t)DTTOIF(e->d_type);
    const off_t next = telldir(d->dir);
    if (filler(buf, e->d_name, &st, next, 0)) {
      /* No room left: this entry comes first in the next page. */
      seekdir(d->dir, d->offset);
      break;
    }
    d->offset = next;
  }
  return 0;
}

/* The releases give back what the open took whatever they answer: the
 * kernel forgets the handle either way. */
static int fs_releasedir(const char* path, struct fuse_file_info* fi) {
  (void)path;
  const int e = begin();
  struct open_dir* d = (struct open_dir*)(uintptr_t)fi->fh;
  closedir(d->dir);
  free(d);
  return -e;
}

static int fs_mkdir(const char* path, mode_t mode) {
  BEGIN();
  return RESULT(mkdirat(source_fd, rel(path), mode));
}

static int fs_unlink(const char* path) {
  BEGIN();
  return RESULT(unlinkat(source_fd, rel(path), 0));
}

static int fs_rmdir(const char* path) {
  BEGIN();
  return RESULT(unlinkat(source_fd, rel(path), AT_REMOVEDIR));
}

static int fs_symlink(const char* target, const char* path) {
  BEGIN();
  return RESULT(symlinkat(target, source_fd, rel(path)));
}

static int fs_rename(const char* from, const char* to, unsigned int flags) {
  BEGIN();
  return RESULT(renameat2(source_fd, rel(from), source_fd, rel(to), flags));
}

static int fs_link(const char* from, const char* to) {
  BEGIN();
  return RESULT(linkat(source_fd, rel(from), source_fd, rel(to), 0));
}

static int fs_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  BEGIN();
  if (fi) return RESULT(fchmod((int)fi->fh, mode));
  return RESULT(fchmodat(source_fd, rel(path), mode, 0));
}

static int fs_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  BEGIN();
  if (fi) return RESULT(fchown((int)fi->fh, uid, gid));
  return RESULT(fchownat(source_fd, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

static int fs_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  BEGIN();
  if (fi) return RESULT(ftruncate((int)fi->fh, size));
  const int fd = openat(source_fd, rel(path), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int r = RESULT(ftruncate(fd, size));
  close(fd);
  return r;
}

static int fs_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
  BEGIN();
  if (fi) return RESULT(futimens((int)fi->fh, tv));
  return RESULT(utimensat(source_fd, rel(path), tv, AT_SYMLINK_NOFOLLOW));
}

static int fs_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  BEGIN();
  const int fd = openat(source_fd, rel(path), (fi->flags | O_CLOEXEC) & ~O_NOFOLLOW, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  fi->direct_io = 1;
  return 0;
}

static int fs_open(const char* path, struct fuse_file_info* fi) {
  BEGIN();
  const int fd = openat(source_fd, rel(path), fi->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  fi->direct_io = 1;
  return 0;
}

static int fs_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)path;
  BEGIN();
  const ssize_t n = pread((int)fi->fh, buf, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int fs_write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)path;
  BEGIN();
  const ssize_t n = pwrite((int)fi->fh, buf, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int fs_statfs(const char* path, struct statvfs* st) {
  (void)path;
  BEGIN();
  return RESULT(fstatvfs(source_fd, st));
}

static int fs_release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  const int e = begin();
  close((int)fi->fh);
  return -e;
}

static int fs_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)path;
  BEGIN();
  return RESULT(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static const struct fuse_operations operations = {
    .init = fs_init,
    .getattr = fs_getattr,
    .access = fs_access,
    .readlink = fs_readlink,
    .opendir = fs_opendir,
    .readdir = fs_readdir,
    .releasedir = fs_releasedir,
    .mkdir = fs_mkdir,
    .symlink = fs_symlink,
    .unlink = fs_unlink,
    .rmdir = fs_rmdir,
    .rename = fs_rename,
    .link = fs_link,
    .chmod = fs_chmod,
    .chown = fs_chown,
    .truncate = fs_truncate,
    .utimens = fs_utimens,
    .create = fs_create,
    .open = fs_open,
    .read = fs_read,
    .write = fs_write,
    .statfs = fs_statfs,
    .release = fs_release,
    .fsync = fs_fsync,
};

static int usage(void) {
  fprintf(stderr,
          "usage: slowfs [--delay-us N] [--die-with-parent] [--control-fd FD] SOURCE MOUNTPOINT [FUSE "
          "options]\n");
  return 2;
}

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    if (strcmp(argv[i], "--delay-us") == 0 && i + 1 < argc) {
      char* end = NULL;
      const long us = strtol(argv[++i], &end, 10);
      if (!end || *end || us < 0 || us > 10L * 1000 * 1000) return usage();
      delay_ns = us * 1000;
    } else if (strcmp(argv[i], "--control-fd") == 0 && i + 1 < argc) {
      char* end = NULL;
      const long fd = strtol(argv[++i], &end, 10);
      if (!end || *end || fd < 0 || fd > INT_MAX || fcntl((int)fd, F_GETFD) < 0) return usage();
      control_fd = (int)fd;
    } else if (strcmp(argv[i], "--die-with-parent") == 0) {
      if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() == 1) return 1;
    } else {
      return usage();
    }
  }
  if (argc - i < 2) return usage();
  const char* source = argv[i];
  const char* mountpoint = argv[i + 1];
  source_fd = open(source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (source_fd < 0) {
    perror(source);
    return 1;
  }
  if (control_fd >= 0) {
    fcntl(control_fd, F_SETFD, FD_CLOEXEC);
    pthread_t control;
    if (pthread_create(&control, NULL, control_loop, NULL) != 0) {
      perror("slowfs: control thread");
      return 1;
    }
    pthread_detach(control);
  }
  /* The delay is kept to the microsecond rather than the default slack. */
  prctl(PR_SET_TIMERSLACK, 1UL);

  char* args[64];
  int n = 0;
  args[n++] = argv[0];
  args[n++] = (char*)mountpoint;
  args[n++] = "-f";
  args[n++] = "-o";
  args[n++] = "fsname=slowfs,subtype=slowfs,max_threads=256,max_idle_threads=256";
  for (int k = i + 2; k < argc && n < 63; ++k) args[n++] = argv[k];
  args[n] = NULL;
  return fuse_main(n, args, &operations, NULL);
}
