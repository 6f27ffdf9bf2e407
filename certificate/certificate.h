#pragma once

#include "base/result.h"
#include "record/store.h"

#include <QByteArray>
#include <QString>

#include <string>

// The certificate of one save, as a PDF on A4: the maker and the product, when (local and UTC),
// who, the tag, the connection, the setting as found, as asked and as left side by side, the
// verdict, and lines for the technician's and the supervisor's signatures, in the operator's
// language. Drawn with Qt Gui on any thread, with a QGuiApplication in the process (its fonts);
// no widgets.

enum class CertificateFault {
    not_a_file,   // the name is a folder, a device or a pipe
    cannot_write, // the file could not be written (no room, no permission, no folder...)
};

struct CertificateError {
    CertificateFault fault = CertificateFault::cannot_write;
    std::string detail; // the system's own words, for cannot_write
};

// The PDF's bytes.
QByteArray certificate_pdf(const StoredRecord &record, const QString &lang);

// Writes the PDF whole or not at all: through a new file beside `pdf_path` that takes its place
// once complete, so a failure leaves what was there as it was. A name that is not a regular
// file (a folder, a device) is never opened.
Done<CertificateError> write_certificate(const StoredRecord &record, const QString &lang,
                                         const QString &pdf_path);

// "The certificate was not written to PATH: WHY", in `lang`.
QString certificate_error_text(const CertificateError &e, const QString &pdf_path,
                               const QString &lang);
