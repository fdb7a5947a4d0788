#ifndef COUNTER_H
#define COUNTER_H

#include <QtCore/QObject>

// Needs moc: a signal connected directly to a slot, no event loop.
class Counter : public QObject
{
    Q_OBJECT
public:
    Counter() : total(0) {}
    int total;
    void fire(int value) { emit added(value); }

public slots:
    void add(int value) { total += value; }

signals:
    void added(int value);
};

#endif
