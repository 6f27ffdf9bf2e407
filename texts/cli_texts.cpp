/*
 * Supplies the wording of korvel-cli in Portuguese, English and Spanish: the help pages, error
 * messages, plan and report messages, and the findings of scan and doctor. The three blocks hold
 * the same keys in the same order, so a key added, renamed or removed in one needs the same change
 * in the other two. Text is found by key and completed by filling its {} marks, so the wording may
 * change freely while the key and its marks may not. Commands, options, config.json keys, plan
 * columns and verdict words stay untranslated in all three, because users type them or files
 * contain them.
 */
#include "texts/cli_texts.h"

// Builds the whole table anew on each call and returns it by value, so the caller owns the result.
// The {} marks carry no index: values are told apart by position alone, and a translation must
// keep their number and order. In batch_summary they are done, failed, skipped, so 3, 1, 2 reads
// "3 done, 1 failed, 2 skipped". In unknown_option the second mark touches --help, so its value
// must be empty or end in a space: "read " gives "korvel-cli read --help". Help pages end in a
// newline, messages do not. Adjacent literals join without a gap, so a wrapped sentence needs its
// space inside the quotes.
std::vector<Language> cli_texts() {
    // Written, like the window's, without diacritics.
    return {
        {"pt",
         {
             {"help",
              "korvel-cli: o transmissor KORVEL pela linha de comando.\n"
              "\n"
              "Uso: korvel-cli [opcoes] COMANDO [opcoes do comando]\n"
              "\n"
              "Comandos:\n"
              "  ports    lista as portas seriais\n"
              "  find     procura o transmissor em cada porta e cada taxa\n"
              "  read     le o tipo de sensor, a faixa e a temperatura\n"
              "  write    grava o tipo de sensor e a faixa e confere o que foi gravado\n"
              "  watch    le a temperatura a cada intervalo\n"
              "  batch    configura os transmissores de um plano, com um relatorio\n"
              "  doctor   confere a porta, o adaptador e o transmissor e diz o que fazer\n"
              "  scan     pergunta a cada ID do barramento e le os que respondem\n"
              "  history  os registros das gravacoes; history verify confere a cadeia deles\n"
              "  certificate  o certificado em PDF de um registro\n"
              "\n"
              "Opcoes de todos os comandos:\n"
              "  --config ARQUIVO   o arquivo de configuracao (padrao: config.json ao lado do "
              "programa)\n"
              "  --lang pt|en|es    idioma das mensagens (padrao: o do sistema, senao pt)\n"
              "  --json             um objeto JSON por resultado, para scripts\n"
              "  --port-list ARQ    a lista de portas lida de ARQ (uma por linha: nome, tab, "
              "descricao)\n"
              "  --trace            cada quadro da linha na saida de erro, como o Monitor "
              "os mostra\n"
              "  --trace-file ARQ   cada quadro em ARQ, em CSV (UTF-8 com BOM); recusado se\n"
              "                     ARQ ja tem conteudo (sem --append) ou e o plano, o\n"
              "                     relatorio ou o arquivo de --csv\n"
              "  --append           acrescenta a um --trace-file ou --csv que ja existe\n"
              "  --help             esta ajuda; \"korvel-cli COMANDO --help\" para um comando\n"
              "  --version          a versao do programa\n"
              "\n"
              "Saida: 0 feito; 1 o transmissor, a linha ou a saida falhou (tambem um pipe "
              "fechado,\n"
              "como em | head -1); 2 uso, configuracao ou plano invalido; 129 interrompido "
              "por SIGHUP\n"
              "(o terminal fechou); 130 interrompido por Ctrl-C; 143 interrompido por "
              "SIGTERM.\n"
              "Um sinal nunca corta uma gravacao ao meio: os tres registradores sao gravados.\n"},
             {"help_ports", "Uso: korvel-cli ports\n"
                            "\n"
                            "Lista as portas seriais como a janela as mostra: nome e descricao.\n"},
             {"help_find",
              "Uso: korvel-cli find [--baud B] [--id N]\n"
              "\n"
              "Procura o transmissor como a janela: cada porta (menos as Bluetooth) na taxa "
              "escolhida,\n"
              "depois nas outras taxas; mostra a porta e a taxa onde ele respondeu.\n"
              "  --baud B   a taxa tentada primeiro (padrao: baudrate de config.json)\n"
              "  --id N     o endereco do transmissor, 1 a 247 (padrao: slave_id de "
              "config.json)\n"},
             {"help_read", "Uso: korvel-cli read --port P [--baud B] [--id N]\n"
                           "\n"
                           "Le o tipo de sensor, a faixa (minimo e maximo) e a temperatura.\n"
                           "  --port P   a porta serial, ou um gateway: tcp://HOST[:PORTA]\n"
                           "             (Modbus TCP, 502 se omitida) ou rtu+tcp://HOST:PORTA\n"
                           "             (RTU sobre TCP)\n"
                           "  --baud B   a taxa, uma de {}\n"
                           "             (padrao: baudrate de config.json; nao com um gateway:\n"
                           "             a taxa da linha serial e a definida nele)\n"
                           "  --id N     o endereco do transmissor, 1 a 247 (padrao: slave_id de "
                           "config.json)\n"},
             {"help_write",
              "Uso: korvel-cli write --port P --type NOME --min X --max Y [--baud B] [--id N]\n"
              "\n"
              "Grava o tipo de sensor e a faixa como a janela, le os tres registradores de volta\n"
              "e falha se o transmissor nao guardou o que foi gravado.\n"
              "  --type NOME   um dos tipos de sensor de config.json\n"
              "  --min X       o minimo da faixa (\"-20,5\" ou \"-20.5\")\n"
              "  --max Y       o maximo da faixa\n"
              "  --port, --baud, --id   como em read\n"
              "  --technician NOME   quem faz a gravacao, para o registro\n"
              "  --tag T        a etiqueta do transmissor, para o registro\n"
              "  --history URL  onde registrar: sqlite:ARQUIVO ou\n"
              "                 postgresql://USUARIO@HOST[:PORTA]/BANCO (padrao: KORVEL_HISTORY,\n"
              "                 senao o historico local que a janela tambem usa)\n"
              "Cada gravacao e registrada: o que o transmissor tinha antes, o que foi pedido,\n"
              "o que ele guarda depois e o resultado. Se o registro nao puder ser gravado, o\n"
              "motivo vai para a saida de erro e a saida e 1 (o transmissor foi gravado).\n"},
             {"help_watch",
              "Uso: korvel-cli watch --port P [--interval S] [--count N] [--csv ARQ] [--baud B] "
              "[--id N]\n"
              "\n"
              "Le a temperatura a cada S segundos (padrao 1) e escreve uma linha com a hora,\n"
              "ate ser interrompido ou ate N linhas. Uma falha e escrita na sua linha e a leitura\n"
              "segue tentando.\n"
              "  --csv ARQ     tambem grava cada amostra em ARQ: time,value,outcome (um ARQ com\n"
              "                conteudo e recusado, a menos que --append acrescente a ele)\n"
              "  --port, --baud, --id   como em read\n"},
             {"help_batch",
              "Uso: korvel-cli batch PLANO.csv [--report RELATORIO.csv] [--resume] [--jobs N]\n"
              "\n"
              "Configura um transmissor por linha do plano: le os valores encontrados, grava,\n"
              "confere e registra no relatorio os valores encontrados e deixados, a hora e o\n"
              "resultado. Linhas em portas diferentes correm ao mesmo tempo; na mesma porta, uma\n"
              "depois da outra. O plano e um CSV com cabecalho: tag,port,type,min,max e, se\n"
              "quiser, baud e id. A porta pode ser um gateway (tcp://HOST[:PORTA] ou\n"
              "rtu+tcp://HOST:PORTA), com baud vazio.\n"
              "  --report ARQ   o relatorio, escrito a cada linha terminada\n"
              "  --resume       continua o relatorio: pula as linhas ja concluidas com os mesmos\n"
              "                 valores, refaz as outras (uma linha por etiqueta no relatorio)\n"
              "  --jobs N       no maximo N portas ao mesmo tempo (padrao: todas)\n"
              "  --technician NOME   quem faz as gravacoes (uma coluna technician no plano\n"
              "                 vale para a sua linha)\n"
              "  --history URL  onde registrar cada gravacao, como em write\n"},
             {"help_history",
              "Uso: korvel-cli history [verify] [--tag T] [--id N] [--port P] [--since DATA]\n"
              "       [--until DATA] [--verdict V] [--limit N] [--json | --csv ARQ]\n"
              "\n"
              "Mostra os registros das gravacoes, do mais novo ao mais antigo.\n"
              "  verify         confere que cada registro segue o anterior; sai com 1 e\n"
              "                 nomeia o primeiro que nao segue\n"
              "  --tag T, --id N, --port P   so os registros dessa etiqueta, ID ou porta\n"
              "  --since DATA   a partir de DATA: 2024-05-03 ou 2024-05-03T14:30 (hora\n"
              "                 local, ou com Z ou -03:00)\n"
              "  --until DATA   antes de DATA (um dia sozinho inclui o dia inteiro)\n"
              "  --verdict V    verified, mismatch ou failed\n"
              "  --limit N      no maximo N registros (padrao 100)\n"
              "  --csv ARQ      grava os registros em ARQ, em CSV (UTF-8 com BOM)\n"
              "  --history URL  o historico, como em write\n"},
             {"help_certificate",
              "Uso: korvel-cli certificate REGISTRO --pdf ARQ [--history URL]\n"
              "\n"
              "Grava em ARQ o certificado em PDF (A4) do REGISTRO (o numero ou o\n"
              "identificador que history mostra): fabricante, data e hora, tecnico, tag,\n"
              "conexao, valores encontrados e deixados, resultado e linhas para assinar,\n"
              "no idioma de --lang. Um ARQ que ja tem conteudo e recusado.\n"},
             {"bad_history", "{} nao e um historico: escreva sqlite:ARQUIVO ou "
                             "postgresql://USUARIO@HOST[:PORTA]/BANCO"},
             {"bad_date", "Data invalida para {}: {} (escreva 2024-05-03 ou 2024-05-03T14:30)"},
             {"bad_verdict", "Resultado invalido: {} (verified, mismatch ou failed)"},
             {"json_or_csv", "Use --json ou --csv, nao os dois"},
             {"history_none", "Nenhum registro"},
             {"history_exported", "{} registros gravados em {}"},
             {"no_record", "O registro {} nao esta no historico"},
             {"certificate_written", "Certificado do registro {} gravado em {}"},
             {"file_exists_whole", "{} {} ja tem conteudo: indique outro arquivo"},
             {"no_history", "Esta versao do programa nao tem o historico de gravacoes"},
             {"no_command", "Falta o comando. Veja korvel-cli --help."},
             {"unknown_command", "Comando desconhecido: {}. Veja korvel-cli --help."},
             {"unknown_option", "Opcao desconhecida: {}. Veja korvel-cli {}--help."},
             {"missing_value", "A opcao {} precisa de um valor"},
             {"bad_value", "Valor invalido para {}: {}"},
             {"baud_not_offered", "{}: {} nao e uma das taxas {}"},
             {"bad_gateway_port", "{}: {} nao e um gateway: escreva tcp://HOST[:PORTA] (Modbus "
                                  "TCP, porta 502 se omitida) ou rtu+tcp://HOST:PORTA (RTU sobre "
                                  "TCP)"},
             {"baud_with_gateway", "{} nao se aplica a {}: a taxa da linha serial e definida no "
                                   "proprio gateway"},
             {"asked", "(pedido: {})"},
             {"stdout_failed", "Nao foi possivel escrever na saida padrao: {}"},
             {"write_failed", "Nao foi possivel gravar {}: {}"},
             {"same_file", "{} {} e o mesmo arquivo que {} {}: indique outro arquivo"},
             {"same_file_as_plan", "{} {} e o mesmo arquivo que o plano {}: indique outro arquivo"},
             {"not_regular_file", "{} {} nao e um arquivo comum: indique outro arquivo"},
             {"file_exists", "{} {} ja tem conteudo: use --append para acrescentar a ele, ou "
                             "indique outro arquivo"},
             {"missing_option", "Falta a opcao {}"},
             {"extra_argument", "Argumento inesperado: {}"},
             {"config_unusable", "Configuracao inutilizavel ({}): {}"},
             {"unknown_type_name", "Tipo de sensor desconhecido: {} (conhecidos: {})"},
             {"cannot_read", "Nao foi possivel ler {}"},
             {"no_ports", "Nenhuma porta serial encontrada"},
             {"found_rate", "Taxa: {} baud"},
             {"mismatch", "Conferencia falhou: {} contem {} depois de gravar {}"},
             {"plan_quote", "aspas sem fechamento"},
             {"plan_after_quote", "texto depois das aspas de fechamento"},
             {"plan_stray_quote", "aspas no meio de um campo sem aspas"},
             {"plan_fields", "{} campos, o cabecalho tem {}"},
             {"plan_column", "coluna desconhecida: {}"},
             {"plan_missing", "falta a coluna {}"},
             {"plan_duplicate_column", "coluna repetida: {}"},
             {"plan_no_rows", "o plano nao tem nenhuma linha de transmissor"},
             {"plan_utf8", "texto que nao e UTF-8 nem Windows-1252"},
             {"plan_empty", "campo vazio"},
             {"plan_tag_again", "etiqueta repetida (ja na linha {})"},
             {"plan_transmitter_again", "o mesmo transmissor da linha {} (porta {}, endereco {})"},
             {"plan_number", "nao e um numero: {}"},
             {"plan_baud", "taxa invalida: {} (uma de {})"},
             {"plan_ambiguous",
              "numero ambiguo: {} (este plano usa \"{}\" como marca decimal e nenhum separador de "
              "milhar)"},
             {"plan_id", "endereco invalido (1 a 247): {}"},
             {"plan_gateway",
              "nao e um gateway: {} (escreva tcp://HOST[:PORTA] ou rtu+tcp://HOST:PORTA)"},
             {"plan_gateway_baud", "taxa {} para o gateway {}: a taxa da linha serial e definida "
                                   "no proprio gateway (deixe baud vazio)"},
             {"plan_type", "tipo de sensor desconhecido: {}"},
             {"report_exists",
              "O relatorio {} ja existe: use --resume para continua-lo, ou outro arquivo"},
             {"report_bad", "{}: linha {}: nao e um relatorio deste programa"},
             {"report_write", "Nao foi possivel escrever o relatorio {}"},
             {"resume_needs_report", "--resume precisa de --report"},
             {"row_done", "{}: concluido"},
             {"row_failed", "{}: falhou: {}"},
             {"row_skipped", "{}: ja concluido, pulado"},
             {"batch_summary", "{} concluidos, {} falharam, {} pulados"},
             {"batch_progress", "Lote: {} de {} linhas"},
             {"interrupted", "Interrompido"},
             {"help_scan",
              "Uso: korvel-cli scan [--port P] [--baud B] [--ids 1-247] [--wait MS]\n"
              "\n"
              "Pergunta a cada endereco (ID) do barramento, um de cada vez e brevemente, e le\n"
              "cada um que responde: uma linha por ID com o tipo de sensor, a faixa e a\n"
              "temperatura, como o read os mostra. Um ID mudo custa o tempo do pedido na linha\n"
              "mais a espera. Saida 0 quando algum ID respondeu, 1 quando nenhum respondeu ou a\n"
              "linha falhou; Ctrl-C para a busca e mostra o que foi encontrado.\n"
              "  --port P     a porta serial, ou um gateway: tcp://HOST[:PORTA] ou\n"
              "               rtu+tcp://HOST:PORTA (padrao: port de config.json)\n"
              "  --baud B     a taxa, uma de {}\n"
              "               (padrao: baudrate de config.json; nao com um gateway)\n"
              "  --ids LISTA  os IDs a perguntar: um ID, uma faixa A-B, ou varios separados por\n"
              "               virgula (1-10,20), dentro de 1 a 247 (padrao: 1-247)\n"
              "  --wait MS    a espera de cada ID alem do tempo do pedido na linha, 1 a 10000 ms\n"
              "               (padrao 50)\n"},
             {"scan_found", "ID {}: {}"},
             {"scan_read_failed", "ID {}: responde, mas a leitura falhou: {}"},
             {"scan_ids_empty", "--ids {}: um trecho esta vazio; de IDs ou faixas separados por "
                                "virgula (1-247, 5, 1-10,20)"},
             {"scan_ids_not_an_id", "--ids {}: {} nao e um ID nem uma faixa A-B"},
             {"scan_ids_outside", "--ids {}: {} sai de 1 a 247 (0 e o endereco de difusao, 248 a "
                                  "255 sao reservados)"},
             {"scan_ids_backwards", "--ids {}: a faixa {} esta invertida"},
             {"help_doctor",
              "Uso: korvel-cli doctor [--port P] [--baud B] [--id N] [--ids A-B]\n"
              "\n"
              "Confere o que pode impedir o transmissor de responder, uma linha cada: a porta, a\n"
              "permissao para abri-la, outro programa que a ocupa, o temporizador de latencia do\n"
              "adaptador USB, um adaptador que devolve os nossos pedidos, as taxas que respondem "
              "e,\n"
              "com --ids, os enderecos. Cada linha diz ok, problema ou pulado, e o que fazer. "
              "Saida\n"
              "0 quando nenhuma verificacao achou problema, 1 quando alguma achou. Num gateway:\n"
              "o nome, a conexao, uma leitura e o enquadramento que ele fala; as verificacoes da\n"
              "linha serial ficam com ele.\n"
              "  --port P    a porta serial, ou um gateway: tcp://HOST[:PORTA] ou\n"
              "              rtu+tcp://HOST:PORTA (padrao: port de config.json)\n"
              "  --baud B    a taxa configurada, uma de {}\n"
              "              (padrao: baudrate de config.json; nao com um gateway)\n"
              "  --id N      o endereco do transmissor, 1 a 247 (padrao: slave_id de config.json)\n"
              "  --ids A-B   procura tambem os enderecos A a B (dentro de 1 a 247) na taxa que\n"
              "              responde, o timeout de config.json cada\n"},
             {"doctor_ok", "ok"},
             {"doctor_problem", "problema"},
             {"doctor_skipped", "pulado"},
             {"doctor_ids_reserved",
              "--ids {}: os enderecos vao de 1 a 247 (0 e o endereco de difusao, 248 a 255 sao "
              "reservados)"},
             {"doctor_no_port", "Nenhuma porta indicada: use --port ou defina port em config.json"},
             {"doctor_rate_step", "Conferindo {} baud ({}/{})"},
             {"doctor_id_step", "Procurando o endereco {} ({}/{})"},
             {"doctor_port_opened", "Porta {}: aberta"},
             {"doctor_port_present", "Porta {}: presente, mas nao abriu"},
             {"doctor_port_failed_fix",
              "korvel-cli ports lista as portas seriais: confira o nome e se o adaptador esta "
              "conectado."},
             {"doctor_permitted", "Permissao: este usuario pode abrir {}"},
             {"doctor_permission_not_checked", "Permissao: nao conferida, a porta nao abriu"},
             {"doctor_permission_held", "Permissao: nao conferida, outro programa ocupa {}"},
             {"doctor_not_in_group",
              "Permissao negada a {}: o grupo dela e {}, e {} nao esta nele."},
             {"doctor_not_in_group_fix",
              "Execute: sudo usermod -aG {} $USER, depois saia da sessao e entre de novo."},
             {"doctor_log_in_again",
              "Permissao negada a {}: o grupo dela e {}, e {} entrou nele depois do inicio desta "
              "sessao."},
             {"doctor_log_in_again_fix",
              "Saia da sessao e entre de novo (ou, so neste terminal: newgrp {})."},
             {"doctor_group_denied",
              "Permissao negada a {}: o grupo dela, {}, nao pode ler e gravar nela ({} esta nesse "
              "grupo)."},
             {"doctor_group_denied_fix", "ls -l {} mostra as permissoes; sudo chmod g+rw {} as da "
                                         "ao grupo ate o adaptador ser "
                                         "conectado de novo."},
             {"doctor_group_lacks_access",
              "Permissao negada a {}: o grupo dela, {}, nao pode ler e gravar nela, e {} nao esta "
              "nesse grupo."},
             {"doctor_group_lacks_access_fix",
              "ls -l {} mostra as permissoes; sudo chmod g+rw {} as da ao grupo, e sudo usermod "
              "-aG {} "
              "$USER (depois saia da sessao e entre de novo) poe voce nele."},
             {"doctor_root_group",
              "Permissao negada a {}: o grupo dela e root, entao so o root pode abri-la."},
             {"doctor_root_group_fix",
              "Uma regra do udev lhe da um grupo: crie /etc/udev/rules.d/99-serial.rules com a "
              "linha: {}"},
             {"doctor_denied", "Permissao negada a {}."},
             {"doctor_denied_fix", "ls -l {} mostra quem pode abri-la."},
             {"doctor_port_free", "Nenhum outro programa ocupa {}"},
             {"doctor_port_held", "Outro programa ocupa {}."},
             {"doctor_port_held_fix", "Feche-o; fuser -v {} mostra qual."},
             {"doctor_port_held_fix_windows", "Feche o programa que a tem aberta (um terminal, "
                                              "outra ferramenta de configuracao, um "
                                              "registrador)."},
             {"doctor_held_not_checked", "Outros programas: nao conferido, a porta nao abriu"},
             {"doctor_holder", "{} (pid {})"},
             {"doctor_port_shared", "Outro programa tambem tem {} aberta, sem trava: {}."},
             {"doctor_port_shared_fix",
              "As leituras dele podem tomar as respostas do transmissor: feche-o."},
             {"doctor_port_shared_many", "Outros programas tambem tem {} aberta, sem trava: {}."},
             {"doctor_port_shared_many_fix",
              "As leituras deles podem tomar as respostas do transmissor: feche-os."},
             {"doctor_port_held_by", "Outro programa ocupa {}: {}."},
             {"doctor_port_held_by_fix", "Feche-o."},
             {"doctor_port_held_by_many", "Outros programas tem {} aberta: {}."},
             {"doctor_port_held_by_many_fix", "Feche-os."},
             {"doctor_holders_unknown",
              "Outros programas: nenhum deste usuario tem {} aberta; os arquivos abertos de {} "
              "processos de outros usuarios nao puderam ser vistos."},
             {"doctor_holders_unknown_fix", "sudo fuser -v {} olha todos."},
             {"doctor_holders_not_looked",
              "Outros programas: os processos nao puderam ser vistos."},
             {"doctor_holders_not_looked_fix", "fuser -v {} mostra quem tem a porta aberta."},
             {"doctor_latency_unread",
              "Adaptador {} ({}): o temporizador de latencia nao pode ser lido"},
             {"doctor_latency_not_checked",
              "Adaptador {} ({}): temporizador de latencia nao conferido, a porta nao abriu"},
             {"doctor_low_latency_refused", "O driver recusou o pedido de baixa latencia."},
             {"doctor_no_echo", "Eco: nenhum dos nossos {} pedidos voltou"},
             {"doctor_echo_heard", "O adaptador devolve os nossos pedidos: ouvido {}."},
             {"doctor_echo_heard_fix",
              "O receptor dele fica ligado enquanto ele transmite, e a janela e o korvel-cli tomam "
              "o "
              "eco pela resposta: eles so funcionam com o eco desligado (em muitos adaptadores um "
              "jumper ou uma chave), ou com um adaptador com controle automatico de direcao."},
             {"doctor_past_echo", "(depois do eco)"},
             {"doctor_echo_not_checked", "Eco: nao conferido, nada foi enviado"},
             {"doctor_rate_answers", "Taxas que respondem no endereco {}: {}"},
             {"doctor_other_rate_answers",
              "Taxas que respondem no endereco {}: {}; nao a configurada, {}."},
             {"doctor_other_rate_answers_fix",
              "Use --baud {} ou defina baudrate como {} em config.json."},
             {"doctor_no_rate_answers", "Nenhuma taxa responde no endereco {}."},
             {"doctor_no_rate_answers_fix",
              "Confira o endereco (--ids 1-247 o procura), a ligacao (A e B) e a alimentacao."},
             {"doctor_rates_not_checked", "Taxas: nao conferidas, a porta nao abriu"},
             {"doctor_late_rate_answers",
              "Nenhuma taxa responde no endereco {} dentro do timeout de {} ms; a {} baud uma "
              "resposta chegou depois dele."},
             {"doctor_answer_time_fine",
              "Tempo de resposta a {} baud: {} ms, dentro do timeout de {} ms"},
             {"doctor_answer_time_slow",
              "Tempo de resposta a {} baud: {} ms, perto do timeout de {} ms."},
             {"doctor_answer_late",
              "A {} baud uma resposta chegou, mas depois do timeout de {} ms."},
             {"doctor_slow_fix", "Com um pouco mais de atraso a resposta se perde: defina timeout "
                                 "como {} em config.json "
                                 "(hoje {})."},
             {"doctor_late_fix",
              "Defina timeout como {} em config.json (hoje {}) e confira de novo."},
             {"doctor_no_answer_time", "Tempo de resposta: nao medido, nenhuma taxa respondeu"},
             {"doctor_answer_time_not_checked", "Tempo de resposta: nao medido, a porta nao abriu"},
             {"doctor_ids_answer", "Enderecos que respondem em {} a {} baud: {}"},
             {"doctor_other_ids_answer",
              "Enderecos que respondem em {} a {} baud: {}; nao o configurado, {}."},
             {"doctor_other_ids_answer_fix",
              "Use --id {} ou defina slave_id como {} em config.json."},
             {"doctor_no_id_answers", "Nenhum endereco em {} responde a {} baud."},
             {"doctor_no_id_answers_fix", "Confira a ligacao (A e B) e a alimentacao."},
             {"doctor_ids_not_checked", "Enderecos: nao conferidos, a porta nao abriu"},
             {"doctor_late_id", "{} (atrasado, depois da espera de {} ms)"},
             // A gateway's checks.
             {"doctor_name_resolved", "Nome {}: resolvido para {}"},
             {"doctor_connected", "Conexao com {}: feita em {} ms"},
             {"doctor_connection_not_checked", "Conexao: nao tentada, o nome nao foi resolvido"},
             {"doctor_latency_not_serial",
              "Temporizador de latencia: nao se aplica, {} e um gateway na rede, nao um adaptador "
              "deste computador"},
             {"doctor_echo_not_serial", "Eco: nao se aplica, a linha serial e a do gateway"},
             {"doctor_rates_not_serial",
              "Taxas: nao conferidas, a taxa da linha serial e definida no gateway"},
             {"doctor_read_answered",
              "Leitura no endereco {} em {}: resposta em {} ms, dentro do timeout de {} ms"},
             {"doctor_read_slow",
              "Leitura no endereco {} em {}: resposta em {} ms, perto do timeout de {} ms."},
             {"doctor_read_exception", "Leitura no endereco {}: o transmissor respondeu, com {}"},
             {"doctor_read_failed", "Leitura no endereco {}: {}"},
             {"doctor_read_silent",
              "Leitura no endereco {}: nenhuma resposta em {} dentro do timeout de {} ms."},
             {"doctor_read_silent_fix",
              "Confira o ID (--ids 1-247 o procura) e o lado serial do gateway: a ligacao (A e B), "
              "a taxa e o ID do dispositivo."},
             {"doctor_read_not_checked", "Leitura: nao feita, nao ha conexao"},
             {"doctor_framing_as_asked", "Enquadramento: o gateway fala {}, como {} pede"},
             {"doctor_framing_other", "Enquadramento: o gateway fala {}, nao {}."},
             {"doctor_framing_other_fix", "Use --port {} (ou defina port como {} em config.json)."},
             {"doctor_framing_silent",
              "Enquadramento: nao conferido, o gateway nao respondeu nem em {} nem em {}"},
             {"doctor_framing_not_checked", "Enquadramento: nao conferido, a leitura nao teve "
                                            "resposta"},
             {"doctor_gateway_ids_answer", "Enderecos que respondem em {} pelo gateway: {}"},
             {"doctor_gateway_other_ids_answer",
              "Enderecos que respondem em {} pelo gateway: {}; nao o configurado, {}."},
             {"doctor_gateway_no_id_answers", "Nenhum endereco em {} responde pelo gateway."},
             {"doctor_gateway_no_id_answers_fix",
              "Confira o lado serial do gateway: a ligacao (A e B), a taxa e a alimentacao."},
             {"doctor_gateway_ids_no_connection", "Enderecos: nao perguntados, nao ha conexao"},
             {"doctor_gateway_ids_other_framing",
              "Enderecos: nao perguntados, o gateway fala o outro enquadramento"},
         }},
        {"en",
         {
             {"help",
              "korvel-cli: the KORVEL transmitter from the command line.\n"
              "\n"
              "Usage: korvel-cli [options] COMMAND [command options]\n"
              "\n"
              "Commands:\n"
              "  ports    list the serial ports\n"
              "  find     search every port at every rate for the transmitter\n"
              "  read     read the sensor type, the range and the temperature\n"
              "  write    write the sensor type and the range, then verify them\n"
              "  watch    read the temperature once per interval\n"
              "  batch    configure the transmitters of a plan file, with a report\n"
              "  doctor   check the port, the adapter and the transmitter, and say what to do\n"
              "  scan     ask every ID of a bus, and read the ones that answer\n"
              "  history  the records of the saves; history verify checks their chain\n"
              "  certificate  the PDF certificate of one record\n"
              "\n"
              "Options of every command:\n"
              "  --config FILE      the configuration file (default: config.json beside the "
              "program)\n"
              "  --lang pt|en|es    language of the messages (default: the system's, else pt)\n"
              "  --json             one JSON object per result, for scripts\n"
              "  --port-list FILE   take the port list from FILE (one a line: name, tab, "
              "description)\n"
              "  --trace            every frame on the line to standard error, as the "
              "Monitor shows it\n"
              "  --trace-file FILE  every frame to FILE, as CSV (UTF-8 with BOM); refused when\n"
              "                     FILE holds data already (without --append), or is the\n"
              "                     plan, the report or the --csv file\n"
              "  --append           add to an existing --trace-file or --csv file\n"
              "  --help             this help; \"korvel-cli COMMAND --help\" for a command\n"
              "  --version          the program's version\n"
              "\n"
              "Exit status: 0 done; 1 the transmitter, the line or the output failed (a "
              "closed pipe\n"
              "too, as with | head -1); 2 bad usage, configuration or plan; 129 stopped by "
              "SIGHUP\n"
              "(the terminal closed); 130 stopped by Ctrl-C; 143 stopped by SIGTERM.\n"
              "A signal never cuts a save short: its three writes run to the end.\n"},
             {"help_ports", "Usage: korvel-cli ports\n"
                            "\n"
                            "Lists the serial ports as the window shows them: name and "
                            "description.\n"},
             {"help_find",
              "Usage: korvel-cli find [--baud B] [--id N]\n"
              "\n"
              "Searches for the transmitter as the window does: every port (Bluetooth ones "
              "left out)\n"
              "at the chosen rate, then at the other rates; prints the port and rate where it "
              "answered.\n"
              "  --baud B   the rate tried first (default: baudrate in config.json)\n"
              "  --id N     the transmitter's address, 1 to 247 (default: slave_id in "
              "config.json)\n"},
             {"help_read",
              "Usage: korvel-cli read --port P [--baud B] [--id N]\n"
              "\n"
              "Reads the sensor type, the range (minimum and maximum) and the temperature.\n"
              "  --port P   the serial port, or a gateway: tcp://HOST[:PORT] (Modbus TCP,\n"
              "             502 when left out) or rtu+tcp://HOST:PORT (RTU over TCP)\n"
              "  --baud B   the rate, one of {}\n"
              "             (default: baudrate in config.json; not with a gateway: the\n"
              "             serial line's rate is the one set in it)\n"
              "  --id N     the transmitter's address, 1 to 247 (default: slave_id in "
              "config.json)\n"},
             {"help_write",
              "Usage: korvel-cli write --port P --type NAME --min X --max Y [--baud B] [--id N]\n"
              "\n"
              "Writes the sensor type and the range as the window saves them, reads the three\n"
              "registers back and fails unless the transmitter holds what was written.\n"
              "  --type NAME   one of the sensor types in config.json\n"
              "  --min X       the range minimum (\"-20.5\" or \"-20,5\")\n"
              "  --max Y       the range maximum\n"
              "  --port, --baud, --id   as for read\n"
              "  --technician NAME   who makes the save, for its record\n"
              "  --tag T        the transmitter's tag, for the record\n"
              "  --history URL  where to record: sqlite:FILE or\n"
              "                 postgresql://USER@HOST[:PORT]/DB (default: KORVEL_HISTORY,\n"
              "                 else the local history the window uses too)\n"
              "Every save is recorded: what the transmitter held before, what was asked,\n"
              "what it holds after, and the verdict. A record that cannot be written is\n"
              "told on standard error, and the exit status is 1 (the transmitter was written).\n"},
             {"help_watch",
              "Usage: korvel-cli watch --port P [--interval S] [--count N] [--csv FILE] [--baud B] "
              "[--id N]\n"
              "\n"
              "Reads the temperature every S seconds (default 1) and prints one line with the "
              "time,\n"
              "until interrupted or N lines. A failure is printed on its line, and the reading "
              "goes on trying.\n"
              "  --csv FILE    also logs each sample to FILE: time,value,outcome (a FILE that\n"
              "                holds data is refused, unless --append adds to it)\n"
              "  --port, --baud, --id   as for read\n"},
             {"help_batch",
              "Usage: korvel-cli batch PLAN.csv [--report REPORT.csv] [--resume] [--jobs N]\n"
              "\n"
              "Configures one transmitter per row of the plan: reads the as-found values, "
              "writes,\n"
              "verifies, and records as-found and as-left values, times and outcome in the "
              "report.\n"
              "Rows on different ports run at the same time; rows on one port one after "
              "another.\n"
              "The plan is a CSV file with a header: tag,port,type,min,max and, if wanted, baud "
              "and id.\n"
              "The port may be a gateway (tcp://HOST[:PORT] or rtu+tcp://HOST:PORT), with baud "
              "empty.\n"
              "  --report FILE  the report, written as each row finishes\n"
              "  --resume       continue the report: skip the rows it has as done with the same\n"
              "                 values, run the others again (one record per tag in the report)\n"
              "  --jobs N       at most N ports at a time (default: all)\n"
              "  --technician NAME   who makes the saves (a technician column in the plan\n"
              "                 holds for its row)\n"
              "  --history URL  where each save is recorded, as for write\n"},
             {"help_history",
              "Usage: korvel-cli history [verify] [--tag T] [--id N] [--port P] [--since DATE]\n"
              "       [--until DATE] [--verdict V] [--limit N] [--json | --csv FILE]\n"
              "\n"
              "Shows the records of the saves, newest first.\n"
              "  verify         checks that each record follows the one before it; exits 1\n"
              "                 naming the first that does not\n"
              "  --tag T, --id N, --port P   only the records of that tag, ID or port\n"
              "  --since DATE   from DATE on: 2024-05-03 or 2024-05-03T14:30 (local time,\n"
              "                 or with Z or -03:00)\n"
              "  --until DATE   before DATE (a day alone takes the whole day)\n"
              "  --verdict V    verified, mismatch or failed\n"
              "  --limit N      at most N records (default 100)\n"
              "  --csv FILE     writes the records to FILE, as CSV (UTF-8 with BOM)\n"
              "  --history URL  the history, as for write\n"},
             {"help_certificate",
              "Usage: korvel-cli certificate RECORD --pdf FILE [--history URL]\n"
              "\n"
              "Writes to FILE the PDF certificate (A4) of RECORD (the number or the\n"
              "identifier history shows): maker, date and time, technician, tag,\n"
              "connection, as-found and as-left values, verdict and lines to sign, in the\n"
              "language of --lang. A FILE that holds data already is refused.\n"},
             {"bad_history", "{} names no history: write sqlite:FILE or "
                             "postgresql://USER@HOST[:PORT]/DB"},
             {"bad_date", "Invalid date for {}: {} (write 2024-05-03 or 2024-05-03T14:30)"},
             {"bad_verdict", "Invalid verdict: {} (verified, mismatch or failed)"},
             {"json_or_csv", "Give --json or --csv, not both"},
             {"history_none", "No records"},
             {"history_exported", "{} records written to {}"},
             {"no_record", "Record {} is not in the history"},
             {"certificate_written", "Certificate of record {} written to {}"},
             {"file_exists_whole", "{} {} holds data already: name another file"},
             {"no_history", "This build of the program has no history of saves"},
             {"no_command", "No command given. See korvel-cli --help."},
             {"unknown_command", "Unknown command: {}. See korvel-cli --help."},
             {"unknown_option", "Unknown option: {}. See korvel-cli {}--help."},
             {"missing_value", "Option {} needs a value"},
             {"bad_value", "Invalid value for {}: {}"},
             {"baud_not_offered", "{}: {} is not one of {}"},
             {"bad_gateway_port", "{}: {} is no gateway: write tcp://HOST[:PORT] (Modbus TCP, "
                                  "port 502 when left out) or rtu+tcp://HOST:PORT (RTU over "
                                  "TCP)"},
             {"baud_with_gateway", "{} does not apply to {}: the serial line's baud rate is set in "
                                   "the gateway itself"},
             {"asked", "(asked: {})"},
             {"stdout_failed", "Cannot write to standard output: {}"},
             {"write_failed", "Cannot write {}: {}"},
             {"same_file", "{} {} is the same file as {} {}: name another file"},
             {"same_file_as_plan", "{} {} is the same file as the plan {}: name another file"},
             {"not_regular_file", "{} {} is not a regular file: name another file"},
             {"file_exists",
              "{} {} already holds data: use --append to add to it, or name another file"},
             {"missing_option", "Option {} is required"},
             {"extra_argument", "Unexpected argument: {}"},
             {"config_unusable", "Unusable configuration ({}): {}"},
             {"unknown_type_name", "Unknown sensor type: {} (known: {})"},
             {"cannot_read", "Cannot read {}"},
             {"no_ports", "No serial port found"},
             {"found_rate", "Rate: {} baud"},
             {"mismatch", "Verification failed: {} holds {} after writing {}"},
             {"plan_quote", "quotes not closed"},
             {"plan_after_quote", "text after the closing quote"},
             {"plan_stray_quote", "a quote inside a field that is not quoted"},
             {"plan_fields", "{} fields, the header has {}"},
             {"plan_column", "unknown column: {}"},
             {"plan_missing", "column {} is missing"},
             {"plan_duplicate_column", "column given twice: {}"},
             {"plan_no_rows", "the plan has no transmitter rows"},
             {"plan_utf8", "text that is neither UTF-8 nor Windows-1252"},
             {"plan_empty", "empty field"},
             {"plan_tag_again", "tag given twice (already on line {})"},
             {"plan_transmitter_again", "the same transmitter as on line {} (port {}, ID {})"},
             {"plan_number", "not a number: {}"},
             {"plan_baud", "not a baud rate: {} (one of {})"},
             {"plan_ambiguous",
              "ambiguous number: {} (this plan's decimal mark is \"{}\", and it has no thousands "
              "separator)"},
             {"plan_id", "not a device address (1 to 247): {}"},
             {"plan_gateway", "not a gateway: {} (write tcp://HOST[:PORT] or rtu+tcp://HOST:PORT)"},
             {"plan_gateway_baud", "baud rate {} for the gateway {}: the serial line's rate is set "
                                   "in the gateway itself (leave baud empty)"},
             {"plan_type", "unknown sensor type: {}"},
             {"report_exists",
              "The report {} exists: use --resume to continue it, or another file"},
             {"report_bad", "{}: line {}: not a report of this program"},
             {"report_write", "Cannot write the report {}"},
             {"resume_needs_report", "--resume needs --report"},
             {"row_done", "{}: done"},
             {"row_failed", "{}: failed: {}"},
             {"row_skipped", "{}: already done, skipped"},
             {"batch_summary", "{} done, {} failed, {} skipped"},
             {"batch_progress", "Batch: {} of {} rows"},
             {"interrupted", "Interrupted"},
             {"help_scan",
              "Usage: korvel-cli scan [--port P] [--baud B] [--ids 1-247] [--wait MS]\n"
              "\n"
              "Asks every device ID of a bus in turn, briefly, and reads each one that answers:\n"
              "a line per ID with its sensor type, range and temperature, as read shows them. A\n"
              "silent ID costs its request's time on the wire plus the wait. Exit status 0 when\n"
              "an ID answered, 1 when none did or the line failed; Ctrl-C stops the scan and\n"
              "prints what was found.\n"
              "  --port P     the serial port, or a gateway: tcp://HOST[:PORT] or\n"
              "               rtu+tcp://HOST:PORT (default: port in config.json)\n"
              "  --baud B     the rate, one of {}\n"
              "               (default: baudrate in config.json; not with a gateway)\n"
              "  --ids LIST   the IDs to ask: an ID, a range A-B, or several parted by commas\n"
              "               (1-10,20), within 1 to 247 (default: 1-247)\n"
              "  --wait MS    each ID's wait past its request's time on the wire, 1 to 10000 ms\n"
              "               (default 50)\n"},
             {"scan_found", "ID {}: {}"},
             {"scan_read_failed", "ID {}: answers, but its read failed: {}"},
             {"scan_ids_empty", "--ids {}: a piece is empty; give IDs or ranges parted by commas "
                                "(1-247, 5, 1-10,20)"},
             {"scan_ids_not_an_id", "--ids {}: {} is neither an ID nor a range A-B"},
             {"scan_ids_outside", "--ids {}: {} goes outside 1 to 247 (0 is the broadcast "
                                  "address, 248 to 255 are reserved)"},
             {"scan_ids_backwards", "--ids {}: the range {} runs backwards"},
             {"help_doctor",
              "Usage: korvel-cli doctor [--port P] [--baud B] [--id N] [--ids A-B]\n"
              "\n"
              "Checks what can keep the transmitter from answering, one line each: the port, the\n"
              "permission to open it, another program holding it, the USB adapter's latency "
              "timer,\n"
              "an adapter that sends our requests back, which baud rates answer and, with --ids,\n"
              "which device IDs. Each line says ok, problem or skipped, and what to do. Exit "
              "status\n"
              "0 when no check found a problem, 1 when one did. On a gateway: its name, the\n"
              "connection, one read and the framing it speaks; the serial line's checks are the\n"
              "gateway's.\n"
              "  --port P    the serial port, or a gateway: tcp://HOST[:PORT] or\n"
              "              rtu+tcp://HOST:PORT (default: port in config.json)\n"
              "  --baud B    the configured rate, one of {}\n"
              "              (default: baudrate in config.json; not with a gateway)\n"
              "  --id N      the transmitter's address, 1 to 247 (default: slave_id in "
              "config.json)\n"
              "  --ids A-B   also look for the device IDs A to B (within 1 to 247) at the rate "
              "that\n"
              "              answers, the timeout of config.json each\n"},
             {"doctor_ok", "ok"},
             {"doctor_problem", "problem"},
             {"doctor_skipped", "skipped"},
             {"doctor_ids_reserved",
              "--ids {}: device IDs are 1 to 247 (0 is the broadcast address, 248 to 255 are "
              "reserved)"},
             {"doctor_no_port", "No port given: use --port, or set port in config.json"},
             {"doctor_rate_step", "Checking {} baud ({}/{})"},
             {"doctor_id_step", "Looking for ID {} ({}/{})"},
             {"doctor_port_opened", "Port {}: opened"},
             {"doctor_port_present", "Port {}: present, but it did not open"},
             {"doctor_port_failed_fix",
              "korvel-cli ports lists the serial ports: check the name, and that the adapter is "
              "plugged in."},
             {"doctor_permitted", "Permission: this user may open {}"},
             {"doctor_permission_not_checked", "Permission: not checked, the port did not open"},
             {"doctor_permission_held", "Permission: not checked, another program holds {}"},
             {"doctor_not_in_group",
              "Permission denied to {}: its group is {}, and {} is not in it."},
             {"doctor_not_in_group_fix",
              "Run: sudo usermod -aG {} $USER, then log out and in again."},
             {"doctor_log_in_again",
              "Permission denied to {}: its group is {}, and {} joined it after this session "
              "began."},
             {"doctor_log_in_again_fix",
              "Log out and in again (or, in this shell only: newgrp {})."},
             {"doctor_group_denied",
              "Permission denied to {}: its group, {}, may not read and write it ({} is in that "
              "group)."},
             {"doctor_group_denied_fix", "ls -l {} shows its permissions; sudo chmod g+rw {} gives "
                                         "them to the group until the "
                                         "adapter is plugged in again."},
             {"doctor_group_lacks_access",
              "Permission denied to {}: its group, {}, may not read and write it, and {} is not in "
              "that group."},
             {"doctor_group_lacks_access_fix",
              "ls -l {} shows its permissions; sudo chmod g+rw {} gives them to the group, and "
              "sudo "
              "usermod -aG {} $USER (then log out and in again) puts you in it."},
             {"doctor_root_group",
              "Permission denied to {}: its group is root, so only root may open it."},
             {"doctor_root_group_fix",
              "A udev rule gives it a group: create /etc/udev/rules.d/99-serial.rules with the "
              "line: {}"},
             {"doctor_denied", "Permission denied to {}."},
             {"doctor_denied_fix", "ls -l {} shows who may open it."},
             {"doctor_port_free", "No other program holds {}"},
             {"doctor_port_held", "Another program holds {}."},
             {"doctor_port_held_fix", "Close it; fuser -v {} shows which one."},
             {"doctor_port_held_fix_windows",
              "Close the program that has it open (a terminal, another configuration tool, a "
              "logger)."},
             {"doctor_held_not_checked", "Other programs: not checked, the port did not open"},
             {"doctor_holder", "{} (pid {})"},
             {"doctor_port_shared", "Another program has {} open too, without a lock: {}."},
             {"doctor_port_shared_fix", "Its reads can take the transmitter's answers: close it."},
             {"doctor_port_shared_many", "Other programs have {} open too, without a lock: {}."},
             {"doctor_port_shared_many_fix",
              "Their reads can take the transmitter's answers: close them."},
             {"doctor_port_held_by", "Another program holds {}: {}."},
             {"doctor_port_held_by_fix", "Close it."},
             {"doctor_port_held_by_many", "Other programs have {} open: {}."},
             {"doctor_port_held_by_many_fix", "Close them."},
             {"doctor_holders_unknown",
              "Other programs: none of this user's has {} open; the open files of {} processes of "
              "other users could not be looked at."},
             {"doctor_holders_unknown_fix", "sudo fuser -v {} looks at them all."},
             {"doctor_holders_not_looked", "Other programs: the processes could not be looked at."},
             {"doctor_holders_not_looked_fix", "fuser -v {} shows who has the port open."},
             {"doctor_latency_unread", "Adapter {} ({}): its latency timer could not be read"},
             {"doctor_latency_not_checked",
              "Adapter {} ({}): latency timer not checked, the port did not open"},
             {"doctor_low_latency_refused", "The driver refused the request for low latency."},
             {"doctor_no_echo", "Echo: none of our {} requests came back"},
             {"doctor_echo_heard", "The adapter sends our requests back: heard {}."},
             {"doctor_echo_heard_fix",
              "Its receiver stays on while it sends, and the window and korvel-cli take the echo "
              "for "
              "the answer: they work only once the echo is switched off (on many adapters a jumper "
              "or a switch), or with an adapter with automatic direction control."},
             {"doctor_past_echo", "(past the echo)"},
             {"doctor_echo_not_checked", "Echo: not checked, nothing was sent"},
             {"doctor_rate_answers", "Baud rates that answer at ID {}: {}"},
             {"doctor_other_rate_answers",
              "Baud rates that answer at ID {}: {}; not the configured {}."},
             {"doctor_other_rate_answers_fix",
              "Use --baud {}, or set baudrate to {} in config.json."},
             {"doctor_no_rate_answers", "No baud rate answers at ID {}."},
             {"doctor_no_rate_answers_fix",
              "Check the device ID (--ids 1-247 looks for it), the wiring (A and B) and the "
              "power."},
             {"doctor_rates_not_checked", "Baud rates: not checked, the port did not open"},
             {"doctor_late_rate_answers",
              "No baud rate answers at ID {} within the {} ms timeout; at {} baud an answer came "
              "after it."},
             {"doctor_answer_time_fine", "Answer time at {} baud: {} ms, within the {} ms timeout"},
             {"doctor_answer_time_slow",
              "Answer time at {} baud: {} ms, close to the {} ms timeout."},
             {"doctor_answer_late", "At {} baud an answer came, but after the {} ms timeout."},
             {"doctor_slow_fix", "A little more delay and the answer is lost: set timeout to {} in "
                                 "config.json (it is {} "
                                 "now)."},
             {"doctor_late_fix",
              "Set timeout to {} in config.json (it is {} now), and check again."},
             {"doctor_no_answer_time", "Answer time: not measured, no baud rate answered"},
             {"doctor_answer_time_not_checked", "Answer time: not measured, the port did not open"},
             {"doctor_ids_answer", "IDs that answer in {} at {} baud: {}"},
             {"doctor_other_ids_answer",
              "IDs that answer in {} at {} baud: {}; not the configured {}."},
             {"doctor_other_ids_answer_fix", "Use --id {}, or set slave_id to {} in config.json."},
             {"doctor_no_id_answers", "No ID in {} answers at {} baud."},
             {"doctor_no_id_answers_fix", "Check the wiring (A and B) and the power."},
             {"doctor_ids_not_checked", "IDs: not checked, the port did not open"},
             {"doctor_late_id", "{} (late, after the {} ms wait)"},
             // A gateway's checks.
             {"doctor_name_resolved", "Name {}: resolves to {}"},
             {"doctor_connected", "Connection to {}: made in {} ms"},
             {"doctor_connection_not_checked", "Connection: not tried, the name did not resolve"},
             {"doctor_latency_not_serial",
              "Latency timer: does not apply, {} is a gateway on the network, not an adapter of "
              "this computer"},
             {"doctor_echo_not_serial", "Echo: does not apply, the serial line is the gateway's"},
             {"doctor_rates_not_serial",
              "Baud rates: not checked, the serial line's rate is set in the gateway"},
             {"doctor_read_answered",
              "Read at ID {} in {}: answered in {} ms, within the {} ms timeout"},
             {"doctor_read_slow", "Read at ID {} in {}: answered in {} ms, close to the {} ms "
                                  "timeout."},
             {"doctor_read_exception", "Read at ID {}: the transmitter answered, with {}"},
             {"doctor_read_failed", "Read at ID {}: {}"},
             {"doctor_read_silent", "Read at ID {}: no answer in {} within the {} ms timeout."},
             {"doctor_read_silent_fix",
              "Check the device ID (--ids 1-247 looks for it) and the gateway's serial side: the "
              "wiring (A and B), the baud rate and the device ID."},
             {"doctor_read_not_checked", "Read: not made, there is no connection"},
             {"doctor_framing_as_asked", "Framing: the gateway speaks {}, as {} asks"},
             {"doctor_framing_other", "Framing: the gateway speaks {}, not {}."},
             {"doctor_framing_other_fix", "Use --port {} (or set port to {} in config.json)."},
             {"doctor_framing_silent",
              "Framing: not checked, the gateway answered neither in {} nor in {}"},
             {"doctor_framing_not_checked", "Framing: not checked, the read had no answer"},
             {"doctor_gateway_ids_answer", "IDs that answer in {} through the gateway: {}"},
             {"doctor_gateway_other_ids_answer",
              "IDs that answer in {} through the gateway: {}; not the configured {}."},
             {"doctor_gateway_no_id_answers", "No ID in {} answers through the gateway."},
             {"doctor_gateway_no_id_answers_fix",
              "Check the gateway's serial side: the wiring (A and B), the baud rate and the "
              "power."},
             {"doctor_gateway_ids_no_connection", "IDs: not asked, there is no connection"},
             {"doctor_gateway_ids_other_framing",
              "IDs: not asked, the gateway speaks the other framing"},
         }},
        {"es",
         {
             {"help",
              "korvel-cli: el transmisor KORVEL desde la linea de comandos.\n"
              "\n"
              "Uso: korvel-cli [opciones] COMANDO [opciones del comando]\n"
              "\n"
              "Comandos:\n"
              "  ports    lista los puertos serie\n"
              "  find     busca el transmisor en cada puerto y cada velocidad\n"
              "  read     lee el tipo de sensor, el rango y la temperatura\n"
              "  write    escribe el tipo de sensor y el rango y comprueba lo escrito\n"
              "  watch    lee la temperatura a cada intervalo\n"
              "  batch    configura los transmisores de un plan, con un informe\n"
              "  doctor   comprueba el puerto, el adaptador y el transmisor y dice que hacer\n"
              "  scan     pregunta a cada ID del bus y lee los que responden\n"
              "  history  los registros de las escrituras; history verify comprueba su cadena\n"
              "  certificate  el certificado en PDF de un registro\n"
              "\n"
              "Opciones de todos los comandos:\n"
              "  --config ARCHIVO   el archivo de configuracion (por defecto: config.json junto "
              "al programa)\n"
              "  --lang pt|en|es    idioma de los mensajes (por defecto: el del sistema, si no "
              "pt)\n"
              "  --json             un objeto JSON por resultado, para scripts\n"
              "  --port-list ARCH   la lista de puertos leida de ARCH (uno por linea: nombre, tab, "
              "descripcion)\n"
              "  --trace            cada trama de la linea en la salida de error, como la muestra "
              "el Monitor\n"
              "  --trace-file ARCH  cada trama en ARCH, en CSV (UTF-8 con BOM); rechazado si\n"
              "                     ARCH ya tiene contenido (sin --append) o es el plan, el\n"
              "                     informe o el archivo de --csv\n"
              "  --append           anade a un --trace-file o --csv que ya existe\n"
              "  --help             esta ayuda; \"korvel-cli COMANDO --help\" para un comando\n"
              "  --version          la version del programa\n"
              "\n"
              "Salida: 0 hecho; 1 fallo el transmisor, la linea o la salida (tambien una tuberia "
              "cerrada,\n"
              "como con | head -1); 2 uso, configuracion o plan invalido; 129 interrumpido por "
              "SIGHUP\n"
              "(se cerro la terminal); 130 interrumpido por Ctrl-C; 143 interrumpido por SIGTERM.\n"
              "Una senal nunca deja una escritura a medias: sus tres escrituras llegan hasta el "
              "final.\n"},
             {"help_ports", "Uso: korvel-cli ports\n"
                            "\n"
                            "Lista los puertos serie como los muestra la ventana: nombre y "
                            "descripcion.\n"},
             {"help_find",
              "Uso: korvel-cli find [--baud B] [--id N]\n"
              "\n"
              "Busca el transmisor como la ventana: cada puerto (menos los Bluetooth) a la "
              "velocidad\n"
              "elegida, luego a las demas; muestra el puerto y la velocidad donde respondio.\n"
              "  --baud B   la velocidad probada primero (por defecto: baudrate de config.json)\n"
              "  --id N     la direccion del transmisor, 1 a 247 (por defecto: slave_id de "
              "config.json)\n"},
             {"help_read",
              "Uso: korvel-cli read --port P [--baud B] [--id N]\n"
              "\n"
              "Lee el tipo de sensor, el rango (minimo y maximo) y la temperatura.\n"
              "  --port P   el puerto serie, o un gateway: tcp://HOST[:PUERTO] (Modbus\n"
              "             TCP, 502 si se omite) o rtu+tcp://HOST:PUERTO (RTU sobre TCP)\n"
              "  --baud B   la velocidad, una de {}\n"
              "             (por defecto: baudrate de config.json; no con un gateway: la\n"
              "             velocidad de la linea serial es la definida en el)\n"
              "  --id N     la direccion del transmisor, 1 a 247 (por defecto: slave_id de "
              "config.json)\n"},
             {"help_write",
              "Uso: korvel-cli write --port P --type NOMBRE --min X --max Y [--baud B] [--id N]\n"
              "\n"
              "Escribe el tipo de sensor y el rango como la ventana, lee los tres registros de\n"
              "vuelta y falla si el transmisor no guarda lo escrito.\n"
              "  --type NOMBRE  uno de los tipos de sensor de config.json\n"
              "  --min X        el minimo del rango (\"-20,5\" o \"-20.5\")\n"
              "  --max Y        el maximo del rango\n"
              "  --port, --baud, --id   como en read\n"
              "  --technician NOMBRE  quien hace la escritura, para el registro\n"
              "  --tag T        la etiqueta del transmisor, para el registro\n"
              "  --history URL  donde registrar: sqlite:ARCHIVO o\n"
              "                 postgresql://USUARIO@HOST[:PUERTO]/BASE (por defecto:\n"
              "                 KORVEL_HISTORY, si no el historial local que usa la ventana)\n"
              "Cada escritura se registra: lo que el transmisor tenia antes, lo pedido, lo\n"
              "que guarda despues y el resultado. Si el registro no se puede guardar, el\n"
              "motivo va a la salida de error y la salida es 1 (el transmisor fue escrito).\n"},
             {"help_watch",
              "Uso: korvel-cli watch --port P [--interval S] [--count N] [--csv ARCH] [--baud B] "
              "[--id N]\n"
              "\n"
              "Lee la temperatura cada S segundos (por defecto 1) y escribe una linea con la "
              "hora,\n"
              "hasta ser interrumpido o hasta N lineas. Un fallo se escribe en su linea y la "
              "lectura\n"
              "sigue intentando.\n"
              "  --csv ARCH    tambien guarda cada muestra en ARCH: time,value,outcome (un ARCH\n"
              "                con contenido se rechaza, salvo que --append anada a el)\n"
              "  --port, --baud, --id   como en read\n"},
             {"help_batch",
              "Uso: korvel-cli batch PLAN.csv [--report INFORME.csv] [--resume] [--jobs N]\n"
              "\n"
              "Configura un transmisor por fila del plan: lee los valores encontrados, escribe,\n"
              "comprueba y anota en el informe los valores encontrados y dejados, la hora y el\n"
              "resultado. Las filas en puertos distintos van a la vez; en un mismo puerto, una\n"
              "tras otra. El plan es un CSV con cabecera: tag,port,type,min,max y, si se "
              "quiere,\n"
              "baud e id. El puerto puede ser un gateway (tcp://HOST[:PUERTO] o\n"
              "rtu+tcp://HOST:PUERTO), con baud vacio.\n"
              "  --report ARCH  el informe, escrito al terminar cada fila\n"
              "  --resume       continua el informe: salta las filas ya hechas con los mismos\n"
              "                 valores, repite las demas (un registro por etiqueta en el "
              "informe)\n"
              "  --jobs N       como mucho N puertos a la vez (por defecto: todos)\n"
              "  --technician NOMBRE  quien hace las escrituras (una columna technician en\n"
              "                 el plan vale para su fila)\n"
              "  --history URL  donde registrar cada escritura, como en write\n"},
             {"help_history",
              "Uso: korvel-cli history [verify] [--tag T] [--id N] [--port P] [--since FECHA]\n"
              "       [--until FECHA] [--verdict V] [--limit N] [--json | --csv ARCH]\n"
              "\n"
              "Muestra los registros de las escrituras, del mas nuevo al mas antiguo.\n"
              "  verify         comprueba que cada registro sigue al anterior; sale con 1\n"
              "                 y nombra el primero que no sigue\n"
              "  --tag T, --id N, --port P   solo los registros de esa etiqueta, ID o puerto\n"
              "  --since FECHA  desde FECHA: 2024-05-03 o 2024-05-03T14:30 (hora local,\n"
              "                 o con Z o -03:00)\n"
              "  --until FECHA  antes de FECHA (un dia solo incluye el dia entero)\n"
              "  --verdict V    verified, mismatch o failed\n"
              "  --limit N      como mucho N registros (por defecto 100)\n"
              "  --csv ARCH     guarda los registros en ARCH, en CSV (UTF-8 con BOM)\n"
              "  --history URL  el historial, como en write\n"},
             {"help_certificate",
              "Uso: korvel-cli certificate REGISTRO --pdf ARCH [--history URL]\n"
              "\n"
              "Guarda en ARCH el certificado en PDF (A4) del REGISTRO (el numero o el\n"
              "identificador que muestra history): fabricante, fecha y hora, tecnico, tag,\n"
              "conexion, valores encontrados y dejados, resultado y lineas para firmar, en\n"
              "el idioma de --lang. Un ARCH que ya tiene contenido se rechaza.\n"},
             {"bad_history", "{} no es un historial: escriba sqlite:ARCHIVO o "
                             "postgresql://USUARIO@HOST[:PUERTO]/BASE"},
             {"bad_date", "Fecha invalida para {}: {} (escriba 2024-05-03 o 2024-05-03T14:30)"},
             {"bad_verdict", "Resultado invalido: {} (verified, mismatch o failed)"},
             {"json_or_csv", "Use --json o --csv, no ambos"},
             {"history_none", "Ningun registro"},
             {"history_exported", "{} registros guardados en {}"},
             {"no_record", "El registro {} no esta en el historial"},
             {"certificate_written", "Certificado del registro {} guardado en {}"},
             {"file_exists_whole", "{} {} ya tiene contenido: indique otro archivo"},
             {"no_history", "Esta version del programa no tiene el historial de escrituras"},
             {"no_command", "Falta el comando. Vea korvel-cli --help."},
             {"unknown_command", "Comando desconocido: {}. Vea korvel-cli --help."},
             {"unknown_option", "Opcion desconocida: {}. Vea korvel-cli {}--help."},
             {"missing_value", "La opcion {} necesita un valor"},
             {"bad_value", "Valor invalido para {}: {}"},
             {"baud_not_offered", "{}: {} no es una de las velocidades {}"},
             {"bad_gateway_port", "{}: {} no es un gateway: escriba tcp://HOST[:PUERTO] (Modbus "
                                  "TCP, puerto 502 si se omite) o rtu+tcp://HOST:PUERTO (RTU "
                                  "sobre TCP)"},
             {"baud_with_gateway", "{} no se aplica a {}: la velocidad de la linea serial se "
                                   "define en el propio gateway"},
             {"asked", "(pedido: {})"},
             {"stdout_failed", "No se pudo escribir en la salida estandar: {}"},
             {"write_failed", "No se pudo escribir {}: {}"},
             {"same_file", "{} {} es el mismo archivo que {} {}: indique otro archivo"},
             {"same_file_as_plan",
              "{} {} es el mismo archivo que el plan {}: indique otro archivo"},
             {"not_regular_file", "{} {} no es un archivo normal: indique otro archivo"},
             {"file_exists",
              "{} {} ya tiene contenido: use --append para anadir a el, o indique otro archivo"},
             {"missing_option", "Falta la opcion {}"},
             {"extra_argument", "Argumento inesperado: {}"},
             {"config_unusable", "Configuracion inutilizable ({}): {}"},
             {"unknown_type_name", "Tipo de sensor desconocido: {} (conocidos: {})"},
             {"cannot_read", "No se pudo leer {}"},
             {"no_ports", "No se encontro ningun puerto serie"},
             {"found_rate", "Velocidad: {} baud"},
             {"mismatch", "La comprobacion fallo: {} contiene {} despues de escribir {}"},
             {"plan_quote", "comillas sin cerrar"},
             {"plan_after_quote", "texto despues de las comillas de cierre"},
             {"plan_stray_quote", "comillas en medio de un campo sin comillas"},
             {"plan_fields", "{} campos, la cabecera tiene {}"},
             {"plan_column", "columna desconocida: {}"},
             {"plan_missing", "falta la columna {}"},
             {"plan_duplicate_column", "columna repetida: {}"},
             {"plan_no_rows", "el plan no tiene ninguna fila de transmisor"},
             {"plan_utf8", "texto que no es UTF-8 ni Windows-1252"},
             {"plan_empty", "campo vacio"},
             {"plan_tag_again", "etiqueta repetida (ya en la linea {})"},
             {"plan_transmitter_again",
              "el mismo transmisor que en la linea {} (puerto {}, direccion {})"},
             {"plan_number", "no es un numero: {}"},
             {"plan_baud", "velocidad invalida: {} (una de {})"},
             {"plan_ambiguous",
              "numero ambiguo: {} (este plan usa \"{}\" como marca decimal y ningun separador de "
              "miles)"},
             {"plan_id", "direccion invalida (1 a 247): {}"},
             {"plan_gateway",
              "no es un gateway: {} (escriba tcp://HOST[:PUERTO] o rtu+tcp://HOST:PUERTO)"},
             {"plan_gateway_baud", "velocidad {} para el gateway {}: la velocidad de la linea "
                                   "serial se define en el propio gateway (deje baud vacio)"},
             {"plan_type", "tipo de sensor desconocido: {}"},
             {"report_exists",
              "El informe {} ya existe: use --resume para continuarlo, u otro archivo"},
             {"report_bad", "{}: linea {}: no es un informe de este programa"},
             {"report_write", "No se pudo escribir el informe {}"},
             {"resume_needs_report", "--resume necesita --report"},
             {"row_done", "{}: hecho"},
             {"row_failed", "{}: fallo: {}"},
             {"row_skipped", "{}: ya hecho, saltado"},
             {"batch_summary", "{} hechos, {} fallaron, {} saltados"},
             {"batch_progress", "Lote: {} de {} filas"},
             {"interrupted", "Interrumpido"},
             {"help_scan",
              "Uso: korvel-cli scan [--port P] [--baud B] [--ids 1-247] [--wait MS]\n"
              "\n"
              "Pregunta a cada direccion (ID) del bus, una por vez y brevemente, y lee cada una\n"
              "que responde: una linea por ID con el tipo de sensor, el rango y la temperatura,\n"
              "como read los muestra. Un ID mudo cuesta el tiempo del pedido en la linea mas la\n"
              "espera. Salida 0 cuando algun ID respondio, 1 cuando ninguno respondio o la linea\n"
              "fallo; Ctrl-C detiene la busqueda y muestra lo encontrado.\n"
              "  --port P     el puerto serie, o un gateway: tcp://HOST[:PUERTO] o\n"
              "               rtu+tcp://HOST:PUERTO (por defecto: port de config.json)\n"
              "  --baud B     la velocidad, una de {}\n"
              "               (por defecto: baudrate de config.json; no con un gateway)\n"
              "  --ids LISTA  los IDs a preguntar: un ID, un rango A-B, o varios separados por\n"
              "               comas (1-10,20), dentro de 1 a 247 (por defecto: 1-247)\n"
              "  --wait MS    la espera de cada ID despues del tiempo del pedido en la linea, 1 a\n"
              "               10000 ms (por defecto 50)\n"},
             {"scan_found", "ID {}: {}"},
             {"scan_read_failed", "ID {}: responde, pero la lectura fallo: {}"},
             {"scan_ids_empty", "--ids {}: un tramo esta vacio; de IDs o rangos separados por "
                                "comas (1-247, 5, 1-10,20)"},
             {"scan_ids_not_an_id", "--ids {}: {} no es un ID ni un rango A-B"},
             {"scan_ids_outside", "--ids {}: {} sale de 1 a 247 (0 es la direccion de difusion, "
                                  "248 a 255 estan reservadas)"},
             {"scan_ids_backwards", "--ids {}: el rango {} esta invertido"},
             {"help_doctor",
              "Uso: korvel-cli doctor [--port P] [--baud B] [--id N] [--ids A-B]\n"
              "\n"
              "Comprueba lo que puede impedir que el transmisor responda, una linea cada cosa: el\n"
              "puerto, el permiso para abrirlo, otro programa que lo ocupa, el temporizador de\n"
              "latencia del adaptador USB, un adaptador que devuelve nuestras peticiones, las\n"
              "velocidades que responden y, con --ids, las direcciones. Cada linea dice ok,\n"
              "problema u omitido, y que hacer. Salida 0 cuando ninguna comprobacion hallo un\n"
              "problema, 1 cuando alguna lo hallo. En un gateway: el nombre, la conexion, una\n"
              "lectura y la trama que habla; las comprobaciones de la linea serial son del\n"
              "gateway.\n"
              "  --port P    el puerto serie, o un gateway: tcp://HOST[:PUERTO] o\n"
              "              rtu+tcp://HOST:PUERTO (por defecto: port de config.json)\n"
              "  --baud B    la velocidad configurada, una de {}\n"
              "              (por defecto: baudrate de config.json; no con un gateway)\n"
              "  --id N      la direccion del transmisor, 1 a 247 (por defecto: slave_id de "
              "config.json)\n"
              "  --ids A-B   busca tambien las direcciones A a B (dentro de 1 a 247) a la "
              "velocidad\n"
              "              que responde, el timeout de config.json cada una\n"},
             {"doctor_ok", "ok"},
             {"doctor_problem", "problema"},
             {"doctor_skipped", "omitido"},
             {"doctor_ids_reserved",
              "--ids {}: las direcciones van de 1 a 247 (0 es la direccion de difusion, 248 a 255 "
              "estan reservadas)"},
             {"doctor_no_port", "Ningun puerto indicado: use --port o defina port en config.json"},
             {"doctor_rate_step", "Comprobando {} baud ({}/{})"},
             {"doctor_id_step", "Buscando la direccion {} ({}/{})"},
             {"doctor_port_opened", "Puerto {}: abierto"},
             {"doctor_port_present", "Puerto {}: presente, pero no se abrio"},
             {"doctor_port_failed_fix",
              "korvel-cli ports lista los puertos serie: compruebe el nombre y que el adaptador "
              "este conectado."},
             {"doctor_permitted", "Permiso: este usuario puede abrir {}"},
             {"doctor_permission_not_checked", "Permiso: no comprobado, el puerto no se abrio"},
             {"doctor_permission_held", "Permiso: no comprobado, otro programa ocupa {}"},
             {"doctor_not_in_group", "Permiso denegado a {}: su grupo es {}, y {} no esta en el."},
             {"doctor_not_in_group_fix",
              "Ejecute: sudo usermod -aG {} $USER, luego cierre la sesion y vuelva a entrar."},
             {"doctor_log_in_again",
              "Permiso denegado a {}: su grupo es {}, y {} entro en el despues de iniciar esta "
              "sesion."},
             {"doctor_log_in_again_fix",
              "Cierre la sesion y vuelva a entrar (o, solo en esta terminal: newgrp {})."},
             {"doctor_group_denied",
              "Permiso denegado a {}: su grupo, {}, no puede leerlo ni escribirlo ({} esta en ese "
              "grupo)."},
             {"doctor_group_denied_fix",
              "ls -l {} muestra sus permisos; sudo chmod g+rw {} se los da al grupo hasta que el "
              "adaptador se vuelva a conectar."},
             {"doctor_group_lacks_access", "Permiso denegado a {}: su grupo, {}, no puede leerlo "
                                           "ni escribirlo, y {} no esta en ese "
                                           "grupo."},
             {"doctor_group_lacks_access_fix",
              "ls -l {} muestra sus permisos; sudo chmod g+rw {} se los da al grupo, y sudo "
              "usermod -aG {} $USER (luego cierre la sesion y entre de nuevo) lo pone en el."},
             {"doctor_root_group",
              "Permiso denegado a {}: su grupo es root, asi que solo root puede abrirlo."},
             {"doctor_root_group_fix",
              "Una regla de udev le da un grupo: cree /etc/udev/rules.d/99-serial.rules con la "
              "linea: {}"},
             {"doctor_denied", "Permiso denegado a {}."},
             {"doctor_denied_fix", "ls -l {} muestra quien puede abrirlo."},
             {"doctor_port_free", "Ningun otro programa ocupa {}"},
             {"doctor_port_held", "Otro programa ocupa {}."},
             {"doctor_port_held_fix", "Cierrelo; fuser -v {} muestra cual."},
             {"doctor_port_held_fix_windows",
              "Cierre el programa que lo tiene abierto (una terminal, otra herramienta de "
              "configuracion, un registrador)."},
             {"doctor_held_not_checked", "Otros programas: no comprobado, el puerto no se abrio"},
             {"doctor_holder", "{} (pid {})"},
             {"doctor_port_shared", "Otro programa tambien tiene {} abierto, sin bloqueo: {}."},
             {"doctor_port_shared_fix",
              "Sus lecturas pueden quitar las respuestas del transmisor: cierrelo."},
             {"doctor_port_shared_many",
              "Otros programas tambien tienen {} abierto, sin bloqueo: {}."},
             {"doctor_port_shared_many_fix",
              "Sus lecturas pueden quitar las respuestas del transmisor: cierrelos."},
             {"doctor_port_held_by", "Otro programa ocupa {}: {}."},
             {"doctor_port_held_by_fix", "Cierrelo."},
             {"doctor_port_held_by_many", "Otros programas tienen {} abierto: {}."},
             {"doctor_port_held_by_many_fix", "Cierrelos."},
             {"doctor_holders_unknown", "Otros programas: ninguno de este usuario tiene {} "
                                        "abierto; los archivos abiertos de {} "
                                        "procesos de otros usuarios no se pudieron ver."},
             {"doctor_holders_unknown_fix", "sudo fuser -v {} los mira todos."},
             {"doctor_holders_not_looked", "Otros programas: los procesos no se pudieron ver."},
             {"doctor_holders_not_looked_fix",
              "fuser -v {} muestra quien tiene el puerto abierto."},
             {"doctor_latency_unread",
              "Adaptador {} ({}): no se pudo leer el temporizador de latencia"},
             {"doctor_latency_not_checked",
              "Adaptador {} ({}): temporizador de latencia no comprobado, el puerto no se abrio"},
             {"doctor_low_latency_refused", "El driver rechazo la peticion de baja latencia."},
             {"doctor_no_echo", "Eco: ninguna de nuestras {} peticiones volvio"},
             {"doctor_echo_heard", "El adaptador devuelve nuestras peticiones: se oyo {}."},
             {"doctor_echo_heard_fix",
              "Su receptor queda encendido mientras transmite, y la ventana y korvel-cli toman el "
              "eco "
              "por la respuesta: solo funcionan con el eco apagado (en muchos adaptadores un "
              "puente o "
              "un interruptor), o con un adaptador con control automatico de direccion."},
             {"doctor_past_echo", "(despues del eco)"},
             {"doctor_echo_not_checked", "Eco: no comprobado, no se envio nada"},
             {"doctor_rate_answers", "Velocidades que responden en la direccion {}: {}"},
             {"doctor_other_rate_answers",
              "Velocidades que responden en la direccion {}: {}; no la configurada, {}."},
             {"doctor_other_rate_answers_fix",
              "Use --baud {} o defina baudrate como {} en config.json."},
             {"doctor_no_rate_answers", "Ninguna velocidad responde en la direccion {}."},
             {"doctor_no_rate_answers_fix",
              "Compruebe la direccion (--ids 1-247 la busca), el cableado (A y B) y la "
              "alimentacion."},
             {"doctor_rates_not_checked", "Velocidades: no comprobadas, el puerto no se abrio"},
             {"doctor_late_rate_answers", "Ninguna velocidad responde en la direccion {} dentro "
                                          "del timeout de {} ms; a {} baud "
                                          "llego una respuesta despues de el."},
             {"doctor_answer_time_fine",
              "Tiempo de respuesta a {} baud: {} ms, dentro del timeout de {} ms"},
             {"doctor_answer_time_slow",
              "Tiempo de respuesta a {} baud: {} ms, cerca del timeout de {} ms."},
             {"doctor_answer_late",
              "A {} baud llego una respuesta, pero despues del timeout de {} ms."},
             {"doctor_slow_fix",
              "Con un poco mas de retraso la respuesta se pierde: defina timeout como {} en "
              "config.json (ahora {})."},
             {"doctor_late_fix",
              "Defina timeout como {} en config.json (ahora {}) y compruebe de nuevo."},
             {"doctor_no_answer_time",
              "Tiempo de respuesta: no medido, ninguna velocidad respondio"},
             {"doctor_answer_time_not_checked",
              "Tiempo de respuesta: no medido, el puerto no se abrio"},
             {"doctor_ids_answer", "Direcciones que responden en {} a {} baud: {}"},
             {"doctor_other_ids_answer",
              "Direcciones que responden en {} a {} baud: {}; no la configurada, {}."},
             {"doctor_other_ids_answer_fix",
              "Use --id {} o defina slave_id como {} en config.json."},
             {"doctor_no_id_answers", "Ninguna direccion en {} responde a {} baud."},
             {"doctor_no_id_answers_fix", "Compruebe el cableado (A y B) y la alimentacion."},
             {"doctor_ids_not_checked", "Direcciones: no comprobadas, el puerto no se abrio"},
             {"doctor_late_id", "{} (tarde, despues de la espera de {} ms)"},
             // A gateway's checks.
             {"doctor_name_resolved", "Nombre {}: se resuelve a {}"},
             {"doctor_connected", "Conexion con {}: hecha en {} ms"},
             {"doctor_connection_not_checked", "Conexion: no intentada, el nombre no se resolvio"},
             {"doctor_latency_not_serial",
              "Temporizador de latencia: no se aplica, {} es un gateway en la red, no un "
              "adaptador de este equipo"},
             {"doctor_echo_not_serial", "Eco: no se aplica, la linea serial es la del gateway"},
             {"doctor_rates_not_serial",
              "Velocidades: no comprobadas, la velocidad de la linea serial se define en el "
              "gateway"},
             {"doctor_read_answered", "Lectura en la direccion {} en {}: respuesta en {} ms, "
                                      "dentro del timeout de {} ms"},
             {"doctor_read_slow", "Lectura en la direccion {} en {}: respuesta en {} ms, cerca "
                                  "del timeout de {} ms."},
             {"doctor_read_exception",
              "Lectura en la direccion {}: el transmisor respondio, con {}"},
             {"doctor_read_failed", "Lectura en la direccion {}: {}"},
             {"doctor_read_silent", "Lectura en la direccion {}: ninguna respuesta en {} dentro "
                                    "del timeout de {} ms."},
             {"doctor_read_silent_fix",
              "Compruebe el ID (--ids 1-247 lo busca) y el lado serial del gateway: el cableado "
              "(A y B), la velocidad y el ID del dispositivo."},
             {"doctor_read_not_checked", "Lectura: no hecha, no hay conexion"},
             {"doctor_framing_as_asked", "Trama: el gateway habla {}, como pide {}"},
             {"doctor_framing_other", "Trama: el gateway habla {}, no {}."},
             {"doctor_framing_other_fix", "Use --port {} (o defina port como {} en config.json)."},
             {"doctor_framing_silent",
              "Trama: no comprobada, el gateway no respondio ni en {} ni en {}"},
             {"doctor_framing_not_checked", "Trama: no comprobada, la lectura no tuvo respuesta"},
             {"doctor_gateway_ids_answer", "Direcciones que responden en {} por el gateway: {}"},
             {"doctor_gateway_other_ids_answer",
              "Direcciones que responden en {} por el gateway: {}; no la configurada, {}."},
             {"doctor_gateway_no_id_answers", "Ninguna direccion en {} responde por el gateway."},
             {"doctor_gateway_no_id_answers_fix",
              "Compruebe el lado serial del gateway: el cableado (A y B), la velocidad y la "
              "alimentacion."},
             {"doctor_gateway_ids_no_connection", "Direcciones: no preguntadas, no hay conexion"},
             {"doctor_gateway_ids_other_framing",
              "Direcciones: no preguntadas, el gateway habla la otra trama"},
         }},
    };
}
