/*
 * Turns failure kinds and text keys into sentences the operator can read, in the language whose
 * code the caller passes. A constant table holds key and text pairs for each language; one lookup
 * searches it, and the functions for link, connection and configuration failures choose a key,
 * fetch its text and put values into the "{}" marks. Link failures go through one switch, which
 * the connection text reuses when another program holds the port. The table is the only state
 * shared between calls and does not change once built. The language is an argument of each lookup,
 * so a text made after a language switch comes out in the new language.
 */
#include "window/texts.h"

// A key has to be added to each language, since a lookup does not borrow from the others. Values
// are put in by position, so the marks of a text must stand for the same things in the same order
// in each translation: in "cfg_where" the line comes first, then the column. The numbered "exc_"
// keys are put together at run time, so a search for "exc_4" finds no use of it outside this
// table. The vector is built during static initialization: a global object in another source file
// must not look texts up in its constructor, because the table may not exist yet.
const std::vector<Language> LANGUAGES = {
    {"pt",
     {
         {"title", "Configurador Transmissor KORVEL"},
         {"subtitle", "Transmissor 4-20mA - Instrumentacao e Controle"},
         {"support", "Suporte:"},
         {"port", "Porta COM:"},
         {"connect", "Conectar"},
         {"disconnect", "Desconectar"},
         {"refresh", "Atualizar"},
         {"grp", "Configuracao do transmissor"},
         {"type", "Tipo de sensor:"},
         {"temperature", "Temperatura:"},
         {"min", "Minimum:"},
         {"max", "Upper Bound:"},
         {"read", "Ler do dispositivo"},
         {"save", "Salvar no dispositivo"},
         {"reading", "Lendo valores..."},
         {"saving", "Salvando valores..."},
         {"disconnected", "DESCONECTADO"},
         {"not_connected", "Comunicacao nao conectada"},
         {"need_port", "Selecione uma porta COM valida"},
         {"conn_fail", "Falha ao conectar na porta {}"},
         {"read_done", "Valores lidos com sucesso"},
         {"saved", "Valores salvos no dispositivo"},
         {"unknown_type", "Valor de tipo desconhecido: {}"},
         {"lang", "Idioma"},
         {"conn_active", "Conexao ativa"},
         {"conn_inactive", "Sem conexao"},
         {"conn_lost", "Conexao perdida"},
         {"conn_checking", "Verificando transmissor..."},
         {"lost_detail", "O transmissor parou de responder. Reconecte."},
         {"detecting", "Procurando o transmissor..."},
         {"detected", "Transmissor encontrado na porta {}"},
         {"not_found", "Transmissor nao encontrado. Selecione a porta manualmente."},
         {"updated", "Valores atualizados com sucesso"},
         {"bad_config", "Valor invalido em config.json: {}"},
         {"out_of_range", "Valor fora da faixa do registrador: {}"},
         {"bad_type_code", "Codigo de tipo invalido (0 a 65535): {}"},
         {"link_timeout", "Sem resposta do dispositivo (tempo esgotado). Confira o ID, a "
                          "velocidade (Baud) e a ligacao."},
         {"link_bad_crc", "CRC invalido na resposta"},
         {"link_bad_data", "Dados invalidos na resposta"},
         {"link_wrong_slave", "Resposta de outro endereco de dispositivo"},
         {"link_exception", "Modbus: excecao {} ({})"},
         {"exc_1", "funcao invalida"},
         {"exc_2", "endereco de dados invalido"},
         {"exc_3", "valor de dados invalido"},
         {"exc_4", "falha no dispositivo"},
         {"exc_5", "reconhecido, em processamento"},
         {"exc_6", "dispositivo ocupado"},
         {"exc_7", "reconhecimento negativo"},
         {"exc_8", "erro de paridade na memoria"},
         {"exc_10", "caminho do gateway indisponivel"},
         {"exc_11", "o dispositivo atras do gateway nao respondeu"},
         {"exc_other", "codigo nao definido pelo padrao"},
         {"link_port", "Erro na porta"},
         {"link_closed", "A conexao esta fechada"},
         {"link_no_register", "A resposta nao trouxe o registrador"},
         {"link_bad_address", "Endereco de registrador fora da faixa (0 a 65535): {}"},
         {"link_bad_count", "Quantidade de registradores fora da faixa: {}"},
         {"link_bad_value", "Valor de registrador fora da faixa (0 a 65535): {}"},
         {"link_bad_slave", "slave_id: {} nao e um endereco de dispositivo (0 a 247)"},
         {"link_bad_baudrate", "baudrate: {} nao e uma velocidade valida"},
         {"link_bad_parity", "parity: \"{}\" nao e N, E ou O"},
         {"link_bad_stopbits", "stopbits: {} nao e 1 nem 2"},
         {"link_bad_bytesize", "bytesize: {} nao esta entre 5 e 8"},
         {"link_bad_timeout", "timeout: nao e um numero de segundos de 0.000001 a 3600"},
         {"link_bad_retries", "retries: deve ser 0 ou mais"},
         {"link_port_in_use", "a porta esta em uso por outro programa"},
         {"link_open_failed", "a porta nao pode ser aberta"},
         {"config_ignored", "Arquivo {} ignorado: {}. Usando a configuracao padrao."},
         {"cfg_unreadable", "nao pode ser lido"},
         {"cfg_not_regular", "nao e um arquivo comum"},
         {"cfg_too_large", "grande demais"},
         {"cfg_bom", "comeca com uma marca de ordem de bytes (BOM)"},
         {"cfg_nul_byte", "contem um byte NUL"},
         {"cfg_not_utf8", "nao esta em UTF-8"},
         {"cfg_too_deep", "aninhamento profundo demais"},
         {"cfg_syntax", "erro de sintaxe JSON"},
         {"cfg_not_object", "nao e um objeto JSON"},
         {"cfg_where", "linha {}, coluna {}"},
     }},
    {"en",
     {
         {"title", "KORVEL Transmitter Configurator"},
         {"subtitle", "4-20mA transmitter - Instrumentation and Control"},
         {"support", "Support:"},
         {"port", "Port:"},
         {"connect", "Connect"},
         {"disconnect", "Disconnect"},
         {"refresh", "Refresh"},
         {"grp", "Transmitter settings"},
         {"type", "Sensor type:"},
         {"temperature", "Temperature:"},
         {"min", "Minimum:"},
         {"max", "Upper Bound:"},
         {"read", "Read from device"},
         {"save", "Save to device"},
         {"reading", "Reading values..."},
         {"saving", "Saving values..."},
         {"disconnected", "DISCONNECTED"},
         {"not_connected", "Communication not connected"},
         {"need_port", "Select a valid COM port"},
         {"conn_fail", "Failed to connect to port {}"},
         {"read_done", "Values read successfully"},
         {"saved", "Values saved to device"},
         {"unknown_type", "Unknown type value: {}"},
         {"lang", "Language"},
         {"conn_active", "Connection active"},
         {"conn_inactive", "No connection"},
         {"conn_lost", "Connection lost"},
         {"conn_checking", "Checking transmitter..."},
         {"lost_detail", "The transmitter stopped responding. Reconnect."},
         {"detecting", "Searching for the transmitter..."},
         {"detected", "Transmitter found on port {}"},
         {"not_found", "Transmitter not found. Select the port manually."},
         {"updated", "Values updated successfully"},
         {"bad_config", "Invalid value in config.json: {}"},
         {"out_of_range", "Value does not fit the register: {}"},
         {"bad_type_code", "Invalid type code (0 to 65535): {}"},
         {"link_timeout", "No response from the device (timeout). Check the device ID, the baud "
                          "rate and the wiring."},
         {"link_bad_crc", "Invalid CRC in the response"},
         {"link_bad_data", "Invalid data in the response"},
         {"link_wrong_slave", "Response from another device address"},
         {"link_exception", "Modbus: exception {} ({})"},
         {"exc_1", "illegal function"},
         {"exc_2", "illegal data address"},
         {"exc_3", "illegal data value"},
         {"exc_4", "server device failure"},
         {"exc_5", "acknowledge"},
         {"exc_6", "server device busy"},
         {"exc_7", "negative acknowledge"},
         {"exc_8", "memory parity error"},
         {"exc_10", "gateway path unavailable"},
         {"exc_11", "gateway target device failed to respond"},
         {"exc_other", "not defined by the standard"},
         {"link_port", "Port error"},
         {"link_closed", "The link is closed"},
         {"link_no_register", "The response carried no register"},
         {"link_bad_address", "Register address out of range (0 to 65535): {}"},
         {"link_bad_count", "Register count out of range: {}"},
         {"link_bad_value", "Register value out of range (0 to 65535): {}"},
         {"link_bad_slave", "slave_id: {} is not a device address (0 to 247)"},
         {"link_bad_baudrate", "baudrate: {} is not a baud rate"},
         {"link_bad_parity", "parity: \"{}\" is not N, E or O"},
         {"link_bad_stopbits", "stopbits: {} is not 1 or 2"},
         {"link_bad_bytesize", "bytesize: {} is not 5 to 8"},
         {"link_bad_timeout", "timeout: not a number of seconds from 0.000001 to 3600"},
         {"link_bad_retries", "retries: must be 0 or more"},
         {"link_port_in_use", "the port is in use by another program"},
         {"link_open_failed", "the port could not be opened"},
         {"config_ignored", "File {} ignored: {}. Using the built-in defaults."},
         {"cfg_unreadable", "cannot be read"},
         {"cfg_not_regular", "not a regular file"},
         {"cfg_too_large", "too large"},
         {"cfg_bom", "starts with a byte order mark (BOM)"},
         {"cfg_nul_byte", "holds a NUL byte"},
         {"cfg_not_utf8", "not UTF-8 text"},
         {"cfg_too_deep", "nested too deeply"},
         {"cfg_syntax", "JSON syntax error"},
         {"cfg_not_object", "not a JSON object"},
         {"cfg_where", "line {}, column {}"},
     }},
    {"es",
     {
         {"title", "Configurador Transmisor KORVEL"},
         {"subtitle", "Transmisor 4-20mA - Instrumentacion y Control"},
         {"support", "Soporte:"},
         {"port", "Puerto:"},
         {"connect", "Conectar"},
         {"disconnect", "Desconectar"},
         {"refresh", "Actualizar"},
         {"grp", "Configuracion del transmisor"},
         {"type", "Tipo de sensor:"},
         {"temperature", "Temperatura:"},
         {"min", "Minimum:"},
         {"max", "Upper Bound:"},
         {"read", "Leer del dispositivo"},
         {"save", "Guardar en dispositivo"},
         {"reading", "Leyendo valores..."},
         {"saving", "Guardando valores..."},
         {"disconnected", "DESCONECTADO"},
         {"not_connected", "Comunicacion no conectada"},
         {"need_port", "Seleccione un puerto COM valido"},
         {"conn_fail", "Fallo al conectar al puerto {}"},
         {"read_done", "Valores leidos con exito"},
         {"saved", "Valores guardados en el dispositivo"},
         {"unknown_type", "Valor de tipo desconocido: {}"},
         {"lang", "Idioma"},
         {"conn_active", "Conexion activa"},
         {"conn_inactive", "Sin conexion"},
         {"conn_lost", "Conexion perdida"},
         {"conn_checking", "Verificando transmisor..."},
         {"lost_detail", "El transmisor dejo de responder. Reconecte."},
         {"detecting", "Buscando el transmisor..."},
         {"detected", "Transmisor encontrado en el puerto {}"},
         {"not_found", "Transmisor no encontrado. Seleccione el puerto manualmente."},
         {"updated", "Valores actualizados con exito"},
         {"bad_config", "Valor invalido en config.json: {}"},
         {"out_of_range", "Valor fuera del rango del registro: {}"},
         {"bad_type_code", "Codigo de tipo invalido (0 a 65535): {}"},
         {"link_timeout", "Sin respuesta del dispositivo (tiempo agotado). Verifique el ID, la "
                          "velocidad (Baud) y el cableado."},
         {"link_bad_crc", "CRC invalido en la respuesta"},
         {"link_bad_data", "Datos invalidos en la respuesta"},
         {"link_wrong_slave", "Respuesta de otra direccion de dispositivo"},
         {"link_exception", "Modbus: excepcion {} ({})"},
         {"exc_1", "funcion invalida"},
         {"exc_2", "direccion de datos invalida"},
         {"exc_3", "valor de datos invalido"},
         {"exc_4", "falla del dispositivo"},
         {"exc_5", "reconocido, en proceso"},
         {"exc_6", "dispositivo ocupado"},
         {"exc_7", "reconocimiento negativo"},
         {"exc_8", "error de paridad en la memoria"},
         {"exc_10", "ruta del gateway no disponible"},
         {"exc_11", "el dispositivo detras del gateway no respondio"},
         {"exc_other", "codigo no definido por el estandar"},
         {"link_port", "Error en el puerto"},
         {"link_closed", "La conexion esta cerrada"},
         {"link_no_register", "La respuesta no trajo el registro"},
         {"link_bad_address", "Direccion de registro fuera de rango (0 a 65535): {}"},
         {"link_bad_count", "Cantidad de registros fuera de rango: {}"},
         {"link_bad_value", "Valor de registro fuera de rango (0 a 65535): {}"},
         {"link_bad_slave", "slave_id: {} no es una direccion de dispositivo (0 a 247)"},
         {"link_bad_baudrate", "baudrate: {} no es una velocidad valida"},
         {"link_bad_parity", "parity: \"{}\" no es N, E u O"},
         {"link_bad_stopbits", "stopbits: {} no es 1 ni 2"},
         {"link_bad_bytesize", "bytesize: {} no esta entre 5 y 8"},
         {"link_bad_timeout", "timeout: no es un numero de segundos de 0.000001 a 3600"},
         {"link_bad_retries", "retries: debe ser 0 o mas"},
         {"link_port_in_use", "el puerto esta en uso por otro programa"},
         {"link_open_failed", "no se pudo abrir el puerto"},
         {"config_ignored", "Archivo {} ignorado: {}. Usando la configuracion predeterminada."},
         {"cfg_unreadable", "no se puede leer"},
         {"cfg_not_regular", "no es un archivo comun"},
         {"cfg_too_large", "demasiado grande"},
         {"cfg_bom", "empieza con una marca de orden de bytes (BOM)"},
         {"cfg_nul_byte", "contiene un byte NUL"},
         {"cfg_not_utf8", "no esta en UTF-8"},
         {"cfg_too_deep", "anidamiento demasiado profundo"},
         {"cfg_syntax", "error de sintaxis JSON"},
         {"cfg_not_object", "no es un objeto JSON"},
         {"cfg_where", "linea {}, columna {}"},
     }},
};

// Walks the table twice over: first to the language, then through its pairs until the key matches.
// Both matches are exact and case-sensitive, and of two pairs with the same key the first wins.
// With "en" and "port" the result is "Port:"; with "fr", which has no entry, it is "port".
QString catalogue_text(const QString &lang, const QString &key) {
    for (const Language &l : LANGUAGES) {
        if (lang != QLatin1String(l.code))
            continue;
        // Keys are compared as Latin-1, texts are decoded as UTF-8: a text may hold accented
        // letters, but keys should stay plain ASCII, where the two encodings agree.
        for (const auto &entry : l.texts)
            if (key == QLatin1String(entry.first))
                return QString::fromUtf8(entry.second);
        // The language was found but has no such key. The search ends here, without trying another
        // language.
        break;
    }
    // Reached for an unknown language as well as for a missing key. Callers get no sign of the
    // miss: they go on to fill the key as if it were the text, and as it has no "{}" the values
    // are dropped.
    return key;
}

// Works on a copy and replaces the first mark only, so a value that holds "{}" itself goes in
// unchanged. A text with two marks needs `fill_all`: the second would stay visible here.
QString fill(const QString &text, const QString &value) {
    QString out = text;
    const int at = out.indexOf(QLatin1String("{}"));
    // indexOf gives -1 when there is no mark; the text then comes back as it was and the value is
    // dropped.
    if (at >= 0)
        out.replace(at, 2, value);
    return out;
}

// Builds the result from pieces of `text` and never searches what it has already written. For
// "Modbus: exception {} ({})" with "2" and "illegal data address", the first mark is at 18, so the
// output becomes "Modbus: exception 2" and `from` 20; the second is at 22, which adds " (" and the
// meaning and moves `from` to 24; the tail adds ")".
QString fill_all(const QString &text, const QStringList &values) {
    QString out;
    int from = 0;
    for (const QString &value : values) {
        const int at = text.indexOf(QLatin1String("{}"), from);
        // More values than marks: the surplus is dropped, and what is left of the text is still
        // added after the loop.
        if (at < 0)
            break;
        out += text.midRef(from, at - from) + value;
        // Steps over the two characters of the mark, so the next search starts behind it and the
        // mark itself is not copied.
        from = at + 2;
    }
    // The tail is the whole text when `values` is empty. With fewer values than marks, the marks
    // left over stay in it as "{}".
    return out + text.midRef(from);
}

// Chooses the text by the kind of failure, then fills it from one of two sources: the number in
// `code` or the words in `detail`. Which of them a kind uses is fixed by its case below, and must
// agree with whether its text in the table has a mark.
QString link_error_text(const LinkError &e, const QString &lang) {
    const auto t = [&lang](const char *key) { return catalogue_text(lang, QLatin1String(key)); };
    const QString n = QString::number(e.code);
    const QString detail = QString::fromStdString(e.detail);
    // The system's own words for a port failure, where it gave some.
    const auto with_detail = [&detail](const QString &head) {
        // The colon is added only together with a detail, so a failure without one does not end in
        // a dangling ": ".
        return detail.isEmpty() ? head : head + QLatin1String(": ") + detail;
    };
    // There is no default case: a kind without a case of its own leaves the switch and gets the
    // English text at the end.
    switch (e.kind) {
    case LinkFailure::timeout:
        return t("link_timeout");
    case LinkFailure::bad_crc:
        return t("link_bad_crc");
    case LinkFailure::bad_data:
        return t("link_bad_data");
    case LinkFailure::wrong_slave:
        return t("link_wrong_slave");
    case LinkFailure::exception: {
        // These are the codes with an "exc_" text of their own. The gap at 9 matters: looking up
        // "exc_9" would give back the key, and the operator would read that. Code 9 instead reads
        // "Modbus: exception 9 (not defined by the standard)" in English.
        const bool defined = (e.code >= 1 && e.code <= 8) || e.code == 10 || e.code == 11;
        const QString meaning =
            defined ? catalogue_text(lang, QStringLiteral("exc_%1").arg(e.code)) : t("exc_other");
        // The number goes first and the meaning second, the order of the marks in all three
        // languages. The number is shown for undefined codes too, where it is the only clue to
        // what the device answered.
        return fill_all(t("link_exception"), {n, meaning});
    }
    case LinkFailure::port:
        return with_detail(t("link_port"));
    case LinkFailure::closed:
        return t("link_closed");
    case LinkFailure::no_register:
        return t("link_no_register");
    // This kind and the next two report a number, so their mark takes `code`; `detail` is not
    // shown.
    case LinkFailure::bad_address:
        return fill(t("link_bad_address"), n);
    case LinkFailure::bad_count:
        return fill(t("link_bad_count"), n);
    case LinkFailure::bad_value:
        return fill(t("link_bad_value"), n);
    // From here to the byte size the mark takes `detail`, not `code`: a refused setting need not
    // be a number, as with parity, whose text puts the value in quotes. An empty detail would
    // leave a gap in the sentence.
    case LinkFailure::bad_slave:
        return fill(t("link_bad_slave"), detail);
    case LinkFailure::bad_baudrate:
        return fill(t("link_bad_baudrate"), detail);
    case LinkFailure::bad_parity:
        return fill(t("link_bad_parity"), detail);
    case LinkFailure::bad_stopbits:
        return fill(t("link_bad_stopbits"), detail);
    case LinkFailure::bad_bytesize:
        return fill(t("link_bad_bytesize"), detail);
    // The texts for timeout and retries have no mark. They state the accepted range and leave out
    // the refused value.
    case LinkFailure::bad_timeout:
        return t("link_bad_timeout");
    case LinkFailure::bad_retries:
        return t("link_bad_retries");
    case LinkFailure::port_in_use:
        return t("link_port_in_use");
    case LinkFailure::open_failed:
        return with_detail(t("link_open_failed"));
    }
    // Reached only by a kind without a case above. The operator then reads English whatever `lang`
    // says, so a new LinkFailure needs a case here and a text in each language.
    return QString::fromStdString(english_text(e));
}

// Puts the port into the general sentence and adds at most one reason after a colon. For "COM3", a
// failure of kind open_failed with the detail "Access denied" reads "Failed to connect to port
// COM3: Access denied" in English.
QString connect_failure_text(const QString &port, const std::optional<LinkError> &why,
                             const QString &lang) {
    const QString head = fill(catalogue_text(lang, QStringLiteral("conn_fail")), port);
    if (!why)
        return head;
    // Another holder is something the operator can end; otherwise the system's reason, if any.
    if (why->kind == LinkFailure::port_in_use)
        return head + QLatin1String(": ") + link_error_text(*why, lang);
    // Only the detail is added, not the full text from `link_error_text`: for open_failed that
    // would say a second time that the port did not open. The detail is not translated and appears
    // as it was received.
    if (!why->detail.empty())
        return head + QLatin1String(": ") + QString::fromStdString(why->detail);
    // A reason without a detail adds nothing, so a timeout with an empty detail reads the same as
    // no reason at all.
    return head;
}

QString config_problem_text(const ConfigLoad &load, const QString &lang) {
    // Stays null until a case sets it. A new ConfigProblem therefore needs a case here as well as
    // a text in each language, or the sentence would be left without its reason.
    const char *key = nullptr;
    switch (load.problem) {
    // A missing file counts as no problem: the empty result tells the caller that there is nothing
    // to report.
    case ConfigProblem::none:
    case ConfigProblem::missing:
        return QString();
    case ConfigProblem::unreadable:
        key = "cfg_unreadable";
        break;
    case ConfigProblem::not_regular:
        key = "cfg_not_regular";
        break;
    case ConfigProblem::too_large:
        key = "cfg_too_large";
        break;
    case ConfigProblem::bom:
        key = "cfg_bom";
        break;
    case ConfigProblem::nul_byte:
        key = "cfg_nul_byte";
        break;
    case ConfigProblem::not_utf8:
        key = "cfg_not_utf8";
        break;
    case ConfigProblem::too_deep:
        key = "cfg_too_deep";
        break;
    case ConfigProblem::syntax:
        key = "cfg_syntax";
        break;
    case ConfigProblem::not_object:
        key = "cfg_not_object";
        break;
    }
    QString reason = catalogue_text(lang, QLatin1String(key));
    // Lines count from 1 here: a line of 0 or less means that no position is known, and the
    // brackets are left out altogether. The test looks at the line alone, whatever the problem is,
    // and the column is shown as it stands.
    if (load.line > 0)
        reason += QLatin1String(" (") +
                  fill_all(catalogue_text(lang, QStringLiteral("cfg_where")),
                           {QString::number(load.line), QString::number(load.column)}) +
                  QLatin1Char(')');
    // Both values go in by one call because a file name may itself contain "{}". Two calls of
    // `fill` would put the reason inside such a name and leave the real mark empty.
    return fill_all(catalogue_text(lang, QStringLiteral("config_ignored")),
                    {QString::fromStdString(load.path), reason});
}
