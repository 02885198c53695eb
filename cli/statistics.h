#pragma once
// The statistics report of a run, laid out as the dialog writes it (the
// same sections, labels and line ends), with the command line's values.

#include "pipeline/repair.h"

#include <QByteArray>
#include <QString>

QByteArray repairStatistics(const RepairParams& p, const QString& objectName, long long points);
