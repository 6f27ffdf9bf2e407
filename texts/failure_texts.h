#pragma once

#include "app/config.h"
#include "device/failure.h"
#include "device/search.h"
#include "link/endpoint.h"
#include "link/link_error.h"

#include <QString>

#include <optional>

// Failures in the operator's words, the same in the window and in korvel-cli.

// A failure of the link. Exception texts start with "Modbus: "; a gateway's exceptions 10
// and 11 say that the gateway could not reach the transmitter, and what to check.
QString link_error_text(const LinkError &e, const QString &lang);

// "Modbus TCP" or "RTU over TCP", in the language.
QString framing_name(Reach reach, const QString &lang);

// Connecting failed: the catalogue's text for the port, and the reason where it is known; a
// refusal of this user with what to do about it.
QString connect_failure_text(const QString &port, const std::optional<LinkError> &why,
                             const QString &lang);

// A search that found the transmitter nowhere: the catalogue's text, and the ports that never
// opened with what to do about them; only those when they were all the search tried.
QString search_failed_text(const SearchResult &result, const QString &lang);

// A configuration value that cannot be used, in the one form both programs show it in every
// language: what a conversion found in English ("stopbits: \"abc\" is not a whole number"), a
// register the map lacks in Portuguese ("Endereco nao definido em config.json: temperature").
std::string config_issue_text(const ConfigIssue &issue);

// Why a configuration file was not used: the reason alone, with where in the file it lies.
QString config_problem_reason(const ConfigLoad &load, const QString &lang);
// The whole notice, or empty when the file was used (or was missing).
QString config_problem_text(const ConfigLoad &load, const QString &lang);

// The name of a range field ("min", "max") as its label shows it, without the colon.
QString field_name(const std::string &key, const QString &lang);

// An operation refused before anything was sent.
QString refusal_text(const Refusal &r, const QString &lang);

// Whether the link refused a framing value, which comes from the configuration, not the line.
bool is_refused_framing(const LinkError &e);
