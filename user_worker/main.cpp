#include "user_worker/UserWorker.h"

int main(int argc, char** argv) {
    return corvane::user_worker::runWorker(corvane::user_worker::userTasks(), argc, argv);
}
