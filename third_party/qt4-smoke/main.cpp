// Fails (exit 1) when the Qt just built is wrong in ways that compile cleanly: moc output,
// foreach (visited only its first element with GCC 9 and later), QThreadPool joining its
// workers, QByteArray. Uses no event loop or timer: they hang under headless wine.
#include "counter.h"

#include <QtCore/QAtomicInt>
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QRunnable>
#include <QtCore/QThreadPool>
#include <QtCore/QThreadStorage>
#include <QtCore/QWaitCondition>
#include <cstdio>

static int failures = 0;

static void check(bool ok, const char *what)
{
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        ++failures;
}

static void pause(unsigned long msecs)
{
    QMutex mutex;
    QWaitCondition never;
    mutex.lock();
    never.wait(&mutex, msecs);
    mutex.unlock();
}

static QAtomicInt jobsDone, workersStarted, workersEnded;

// Ends with its worker thread, slowly: a pool that returns from waitForDone before joining
// every worker is caught with some of these still running.
struct WorkerEnd {
    ~WorkerEnd()
    {
        pause(100);
        workersEnded.ref();
    }
};

static QThreadStorage<WorkerEnd *> workerEnd;

class Job : public QRunnable
{
public:
    void run()
    {
        if (!workerEnd.hasLocalData()) {
            workerEnd.setLocalData(new WorkerEnd);
            workersStarted.ref();
        }
        pause(20);
        jobsDone.ref();
    }
};

int main()
{
    Counter counter;
    check(QObject::connect(&counter, SIGNAL(added(int)), &counter, SLOT(add(int))),
          "moc: signal connects to slot");
    counter.fire(2);
    counter.fire(3);
    check(counter.total == 5, "moc: emitted signal reaches the slot");
    check(QByteArray(counter.metaObject()->className()) == "Counter", "moc: class name");

    QList<int> values;
    values << 1 << 2 << 3 << 4 << 5;
    int visited = 0, sum = 0;
    foreach (int v, values) {
        ++visited;
        sum += v;
    }
    check(visited == 5 && sum == 15, "foreach visits every element");
    visited = 0;
    foreach (int v, values) {
        if (v == 3)
            break;
        ++visited;
    }
    check(visited == 2, "break leaves foreach after the element");
    visited = 0;
    foreach (int v, values) {
        if (v % 2 == 0)
            continue;
        ++visited;
    }
    check(visited == 3, "continue goes on with the next element");

    const int jobs = 8;
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    for (int i = 0; i < jobs; ++i)
        pool.start(new Job);
    pool.waitForDone();
    check(jobsDone == jobs, "QThreadPool::waitForDone returns with all work done");
    check(workersStarted > 0 && workersEnded == workersStarted,
          "QThreadPool::waitForDone joins every worker thread");

    QByteArray bytes("+25.3 C");
    QByteArray copy = bytes;
    copy.append("$\r\n");
    check(bytes == "+25.3 C" && copy == "+25.3 C$\r\n", "QByteArray copy detaches on append");
    check(copy.size() == 10 && copy.indexOf('$') == 7, "QByteArray size and indexOf");
    check(QByteArray::number(-253).toInt() == -253, "QByteArray number round trip");
    check(QByteArray("ab").repeated(3) == "ababab", "QByteArray repeated");

    std::printf("%s\n", failures ? "smoke test FAILED" : "smoke test passed");
    return failures ? 1 : 0;
}
