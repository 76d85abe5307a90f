// The program's process tree: the program and every process it starts,
// kept by a process of ours so that the folder they use stays until the
// last of them has ended, even one that closed every descriptor it was
// given and left for a session of its own.
//
// The launcher forks the keeper, which makes itself a child subreaper
// (prctl PR_SET_CHILD_SUBREAPER) and forks the program: every process of
// the program's that loses its parent is handed to the keeper, the nearest
// subreaper among its living ancestors, and the keeper reaps it. Then the
// keeper takes a process group of its own (in the caller's session, so
// that the program's group is not orphaned and keeps the terminal's job
// control) and holds nothing of the caller's: its
// standard streams are /dev/null, its folder is /, and every descriptor it
// was given but did not open for itself (those not closed on exec) is
// closed, but for the holds it is told to keep.
//
// The launcher and the keeper talk through two pipes. The keeper tells the
// program's id, its stops (only when asked to follow them), and its end;
// the launcher orders signals for the program, which only its parent can
// send without risk that the id was reused, and the continuing of its group
// after a followed stop. The launcher returns to its caller once the
// program has ended; the keeper reaps what the program left running, and
// once nothing of the tree is left it ends the folder (the callback), and
// ends.
//
// A process that leaves the tree by starting under another subreaper (a
// service manager's own, say) is not ours to keep.
#pragma once

#include <sys/types.h>

struct keeper_plan {
    // In the program's process, just after the fork: starts the program
    // and never returns.
    void (*start_program)(void* context);
    void* context;
    // Whether the program's stops are told (a terminal's job control).
    bool follow_stops;
    // In the keeper, once nothing of the tree runs: ends what the tree used
    // (closing the holds first). With may_wait false it must not block, and
    // returns false when it could not end it yet; with true it waits.
    bool (*end_folder)(bool may_wait);
    // The write end of the pipe the program's start reports a failure on
    // (closed on exec): the program's process writes its errno there; so
    // does the keeper when it cannot fork the program.
    int start_report;
    // Inherited descriptors the keeper keeps (the folder's holds).
    const int* holds;
    int hold_count;
};

enum keeper_news_kind {
    keeper_news_none,     // nothing yet
    keeper_news_started,  // value: the program's process id
    keeper_news_stopped,  // value: the signal that stopped it
    keeper_news_ended,    // value: the program's wait status
    keeper_news_lost,     // the keeper ended without telling the end
};

struct keeper_news {
    keeper_news_kind kind;
    int value;
};

// In the launcher: forks the keeper, which forks the program. False
// with errno set when the keeper could not be made.
bool start_keeper(const keeper_plan& plan);

// The descriptor the keeper's news arrives on (non-blocking).
int keeper_news_descriptor();

// Reads one piece of news without waiting (keeper_news_none when there is
// none yet).
keeper_news read_keeper_news();

// Orders a signal for the program, and the continuing of its group.
void order_signal(int number);
void order_continue();
