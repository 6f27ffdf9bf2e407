#pragma once

#include <QStringList>

// What the operator chose for himself and the window keeps between runs, in the user's own
// settings file (a QSettings INI file in the user's folder). Never config.json: that file is
// the plant's configuration, shared by every operator of the machine and by korvel-cli.

// The gateways the operator added, in the order added, each by its one name (endpoint_name);
// a name that is no gateway's, or one listed twice, is left out.
QStringList remembered_gateways();
void remember_gateways(const QStringList &names);

// The technician's name and the tag the operator typed in the monitor's History tab: what the
// record of each save that follows carries (empty when not given), until changed.
QString remembered_technician();
void remember_technician(const QString &name);
QString remembered_tag();
void remember_tag(const QString &tag);
