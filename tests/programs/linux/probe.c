/* The program the Linux end-to-end tests pack: it reports what it was
 * started with and then does what ONEFILE_PROBE asks, a comma-separated
 * list of actions run in order:
 *   ignore-term    ignore SIGTERM from now on
 *   trap=N         on signal N, print "got N" and go on
 *   report         print "arg <hex>" per argument (argument 0 too), "cwd <path>",
 *                  "foreground yes|no" (whether its group has the terminal)
 *                  and "env <name> <hex>" (or "env <name> -") per name in
 *                  PROBE_ENV (names separated by ':'), then "ready"
 *   grandchild=S   start a process in the same group that lives S seconds
 *                  (its output on /dev/null, so that nobody waits on it)
 *   helper=S:FILE  start a helper the way daemons and Python's subprocess do:
 *                  forked twice, in a session of its own, every descriptor
 *                  but 0-2 closed and those on /dev/null; S seconds later it
 *                  writes to FILE the content of data.txt beside the probe,
 *                  or "GONE"
 *   look=PATH      print "look PATH <target> <content>" for PATH (from the
 *                  working folder): its link's target as readlink gives it,
 *                  or "-" when it is no link, and the hex of its first
 *                  bytes read through it, or "-" when it cannot be read
 *   hold           wait until standard input ends
 *   sleep=S        sleep S seconds
 *   kill=N         end by signal N
 *   exit=N         exit with status N
 * Without ONEFILE_PROBE it reports and exits 0. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void print_hex(const char* text)
{
    if (*text == 0) {
        fputs("-empty-", stdout);
    }
    for (; *text != 0; text++) {
        printf("%02x", (unsigned char)*text);
    }
}

static void report(int argc, char** argv)
{
    for (int i = 0; i < argc; i++) {
        fputs("arg ", stdout);
        print_hex(argv[i]);
        fputs("\n", stdout);
    }
    char cwd[PATH_MAX];
    printf("cwd %s\n", getcwd(cwd, sizeof cwd) != NULL ? cwd : "?");
    printf("foreground %s\n", isatty(0) && tcgetpgrp(0) == getpgrp() ? "yes" : "no");
    const char* names = getenv("PROBE_ENV");
    char list[4096];
    snprintf(list, sizeof list, "%s", names != NULL ? names : "");
    char* place = NULL;
    for (char* name = strtok_r(list, ":", &place); name != NULL; name = strtok_r(NULL, ":", &place)) {
        const char* value = getenv(name);
        printf("env %s ", name);
        if (value == NULL) {
            fputs("-", stdout);
        } else {
            print_hex(value);
        }
        fputs("\n", stdout);
    }
    puts("ready");
    fflush(stdout);
}

static void sleep_seconds(double seconds);

static void print_signal(int number)
{
    char line[32];
    int length = snprintf(line, sizeof line, "got %d\n", number);
    ssize_t ignored = write(1, line, (size_t)length);
    (void)ignored;
}

static void start_helper(const char* program, const char* action)
{
    double seconds = atof(action);
    const char* out = strchr(action, ':');
    if (out == NULL || fork() != 0) {
        return;
    }
    setsid();
    if (fork() != 0) {
        _exit(0);
    }
    for (int descriptor = 3; descriptor < 1024; descriptor++) {
        close(descriptor);
    }
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) {
        close(null);
    }
    char data[PATH_MAX];
    snprintf(data, sizeof data, "%s", program);
    char* slash = strrchr(data, '/');
    snprintf(slash != NULL ? slash + 1 : data, sizeof data - (size_t)(slash != NULL ? slash + 1 - data : 0),
             "data.txt");
    sleep_seconds(seconds);
    char content[256] = "GONE";
    int file = open(data, O_RDONLY);
    if (file >= 0) {
        ssize_t got = read(file, content, sizeof content - 1);
        content[got > 0 ? got : 0] = 0;
        close(file);
    }
    int written = open(out + 1, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (written >= 0) {
        ssize_t ignored = write(written, content, strlen(content));
        (void)ignored;
        close(written);
    }
    _exit(0);
}

static void look(const char* path)
{
    char target[PATH_MAX];
    ssize_t length = readlink(path, target, sizeof target - 1);
    target[length >= 0 ? length : 0] = 0;
    printf("look %s %s ", path, length >= 0 ? target : "-");
    char content[64];
    int file = open(path, O_RDONLY);
    ssize_t got = file >= 0 ? read(file, content, sizeof content - 1) : -1;
    if (file >= 0) {
        close(file);
    }
    if (got < 0) {
        fputs("-", stdout);
    }
    content[got > 0 ? got : 0] = 0;
    if (got >= 0) {
        print_hex(content);
    }
    fputs("\n", stdout);
}

static void sleep_seconds(double seconds)
{
    struct timespec span = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    while (nanosleep(&span, &span) != 0) {
    }
}

int main(int argc, char** argv)
{
    const char* actions = getenv("ONEFILE_PROBE");
    char list[4096];
    snprintf(list, sizeof list, "%s", actions != NULL ? actions : "report");
    char* place = NULL;
    for (char* action = strtok_r(list, ",", &place); action != NULL; action = strtok_r(NULL, ",", &place)) {
        if (strcmp(action, "ignore-term") == 0) {
            signal(SIGTERM, SIG_IGN);
        } else if (strncmp(action, "trap=", 5) == 0) {
            struct sigaction trap = {0};
            trap.sa_handler = print_signal;
            trap.sa_flags = SA_RESTART;
            sigaction(atoi(action + 5), &trap, NULL);
        } else if (strcmp(action, "report") == 0) {
            report(argc, argv);
        } else if (strncmp(action, "grandchild=", 11) == 0) {
            if (fork() == 0) {
                int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                sleep_seconds(atof(action + 11));
                _exit(0);
            }
        } else if (strncmp(action, "helper=", 7) == 0) {
            start_helper(argv[0], action + 7);
        } else if (strncmp(action, "look=", 5) == 0) {
            look(action + 5);
        } else if (strcmp(action, "hold") == 0) {
            char buffer[256];
            while (read(0, buffer, sizeof buffer) > 0) {
            }
        } else if (strncmp(action, "sleep=", 6) == 0) {
            sleep_seconds(atof(action + 6));
        } else if (strncmp(action, "kill=", 5) == 0) {
            fflush(stdout);
            int number = atoi(action + 5);
            signal(number, SIG_DFL);
            raise(number);
        } else if (strncmp(action, "exit=", 5) == 0) {
            fflush(stdout);
            return atoi(action + 5);
        }
    }
    return 0;
}
