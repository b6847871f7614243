// hold_hour_child <hour database>
//
// Holds an hour's database the way another program of the installation
// (a second viewer, the converter) does while it reads it: connected
// through the engine's file system for hour files, with a read transaction
// open. Prints "ready" and waits to be killed. Exits 1 when it cannot.
#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "recorder/store/HourlyDatabase.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        auto db = orvale::recorder::OpenHourlyDatabaseForReading(argv[1]);
        db->exec("BEGIN");
        db->execAndGet("SELECT count(*) FROM T_INDEX");
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    } catch (const std::exception&) {
        return 1;
    }
}
