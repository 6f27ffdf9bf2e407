#include "window/texts.h"

#include "window/main_window.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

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
     }},
};

QString catalogue_text(const QString &lang, const QString &key) {
    for (const Language &l : LANGUAGES) {
        if (lang != QLatin1String(l.code))
            continue;
        for (const auto &entry : l.texts)
            if (key == QLatin1String(entry.first))
                return QString::fromUtf8(entry.second);
        break;
    }
    return key;
}

QString fill(const QString &text, const QString &value) {
    QString out = text;
    const int at = out.indexOf(QLatin1String("{}"));
    if (at >= 0)
        out.replace(at, 2, value);
    return out;
}

QString MainWindow::tr(const QString &key) const {
    return catalogue_text(lang, key);
}

void MainWindow::on_language(int idx) {
    static const char *const codes[] = {"pt", "en", "es"};
    if (idx < 0 || idx > 2)
        return;
    lang = QLatin1String(codes[idx]);
    apply_language(lang);
}

void MainWindow::apply_language(const QString &code) {
    lang = code;
    setWindowTitle(tr("title"));
    ui.get<QLabel>("lbl_title")->setText(tr("title"));
    ui.get<QLabel>("lbl_subtitle")->setText(tr("subtitle"));
    ui.get<QLabel>("footer")->setText(footer_html());
    ui.get<QPushButton>("btn_refresh")->setText(tr("refresh"));
    ui.get<QPushButton>("btn_connect")->setText(link_open() ? tr("disconnect") : tr("connect"));
    ui.get<QGroupBox>("grp")->setTitle(tr("grp"));
    ui.get<QLabel>("lbl_type")->setText(tr("type"));
    ui.get<QLabel>("lbl_temp")->setText(tr("temperature"));
    ui.get<QLabel>("lbl_min")->setText(tr("min"));
    ui.get<QLabel>("lbl_max")->setText(tr("max"));
    ui.get<QPushButton>("btn_read")->setText(tr("read"));
    ui.get<QPushButton>("btn_save")->setText(tr("save"));
    set_conn_indicator(conn_state);
}
