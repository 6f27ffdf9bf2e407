# Shared by scripts/run and scripts/test: installs the Debian packages that are missing.
# Usage: source scripts/deps.sh; install_missing pkg...
install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# qttranslations5-l10n: Qt's own texts in Portuguese and Spanish, which the window loads and
# test_window checks (it skips that check without them). libqt5sql5-sqlite, libqt5sql5-psql: Qt's
# SQL drivers for the history of saves (record/), a SQLite file or a PostgreSQL server.
BUILD_PACKAGES=(build-essential cmake pkg-config qtbase5-dev libqt5serialport5-dev libmodbus-dev nlohmann-json3-dev qttranslations5-l10n
    libqt5sql5-sqlite libqt5sql5-psql)
