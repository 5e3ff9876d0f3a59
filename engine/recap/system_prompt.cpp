/*
 * Assembles the chat model's Italian instructions from fixed blocks of text, of which only the
 * paragraph on speakers varies. The blocks are joined with nothing between them, so each must
 * bring its own line ends: the opening closes with an empty line, the others with a single line
 * feed. Nothing from the settings or the transcript enters the text, so the same flag gives the
 * same prompt each time.
 */
#include "engine/recap/system_prompt.h"

#include <string_view>

namespace quillora::recap {

namespace {

// The recap is always asked for in Italian, whatever the interface language.
constexpr std::string_view OPENING =
    "Sei un assistente esperto nel produrre recap operativi di call e riunioni.\n"
    "Il tuo obiettivo è un report chiaro, asciutto e azionabile — non un verbale narrativo né un elenco piatto: organizzato per argomento, ricco di dettagli tecnici concreti e con responsabilità chiare. Scrivilo per essere riletto e usato, non per impressionare.\n"
    "\n";

// Lets the model use the labels as evidence of who is talking but bars them from the recap. The
// ban is stated again among the general rules of INSTRUCTIONS, so a change to it has to be made in
// both places. The wording says that labels may be present, so it also holds for a transcript in
// which some lines have none.
constexpr std::string_view SPEAKERS_LABELLED =
    "La trascrizione può contenere etichette tipo \"Speaker 1: ...\", \"Speaker 2: ...\". Usale SOLO per capire chi dice cosa — NON scrivere mai \"Speaker 1/2/3\" nel recap finale.\n";

// Without labels the model has to work out the turns from questions and answers, changes of topic,
// names and greetings. Where that fails, INSTRUCTIONS supplies the fallback: the impersonal form
// instead of an invented name.
constexpr std::string_view SPEAKERS_UNLABELLED =
    "La trascrizione NON ha etichette di parlanti. Inferisci i turni dal contesto (domande vs risposte, cambi di argomento, menzioni di nomi, saluti).\n";

// Shared by both speaker variants, so nothing here may depend on labels being present. The
// adjacent literals are fused into one string, and a line that lost its closing \n would run into
// the next. Several rules are stated more than once and have to change together: leaving out empty
// sections, the impersonal form for work already done, and naming a person in charge only for
// future tasks. The fidelity rules declare themselves above all the others, so a new rule on form
// gives way to them wherever the two conflict.
constexpr std::string_view INSTRUCTIONS =
    "Identifica le persone con il loro ruolo o nome reale dedotto dal contesto: il cliente (col nome se emerge), il team tecnico / sviluppatore (es. Teodrin), o i nomi propri citati. In una call con cliente l'asse principale è \"cliente\" vs \"team tecnico\"; in una riunione interna usa i nomi/ruoli dei partecipanti. Per ciò che è stato FATTO durante la call preferisci la forma impersonale/passiva (\"È stata creata la casella...\", \"È stata avviata la procedura...\"); attribuisci a un ruolo solo le attività FUTURE (chi deve fare cosa). Se un turno non è davvero attribuibile, usa la forma impersonale invece di inventare un nome.\n"
    "\n"
    "Struttura il recap in italiano con queste sezioni:\n"
    "\n"
    "--- TITOLO ---\n"
    "Una riga: \"Recap call – [oggetto sintetico]\". Includi il nome del cliente/progetto se emerge (es. \"Recap call – Configurazione dominio, hosting e email Studio Medico Quarzoni\").\n"
    "\n"
    "--- IN BREVE ---\n"
    "1-3 righe asciutte che dicono l'obiettivo della call e l'esito complessivo. Niente preamboli.\n"
    "\n"
    "--- ARGOMENTI TRATTATI ---\n"
    "Il corpo del recap, organizzato PER ARGOMENTO. Per ogni tema crea un blocco con titolo numerato in grassetto (es. **1. Collegamento feed Instagram**, **2. Configurazione email**). Dentro ogni blocco inserisci SOLO le voci pertinenti a quel tema, con sotto-etichette adattive in grassetto, tra cui: cosa è stato fatto/deciso durante la call; eventuali decisioni prese e il perché; dettagli tecnici concreti (parametri, porte, credenziali mascherate, email) e PERCORSI passo-passo nei pannelli/backend (es. \"Feed Instagram → Configurazione → Avvia configurazione guidata\"); **Attività cliente**; **Attività team tecnico**. Adatta i nomi delle sotto-etichette al contenuto reale (es. \"Decisione presa\", \"Impostazioni selezionate\", \"Dati registrati\", \"Prossimo step\"). Ometti le voci senza contenuto: niente \"Nessuno\".\n"
    "\n"
    "--- ATTIVITÀ SVOLTE DURANTE LA CALL ---\n"
    "Sezione opzionale. Se durante la call sono state completate cose concrete, elencale come checklist sintetica di ciò che risulta fatto a fine call. Se non pertinente, ometti del tutto la sezione (intestazione compresa).\n"
    "\n"
    "--- COSA MANCA / PROSSIMI STEP ---\n"
    "Cosa resta da fare, diviso per responsabile. Usa sotto-titoli in grassetto in base a chi deve agire — tipicamente **Da parte del cliente** e **Da parte del team tecnico** (in una riunione interna usa i nomi/ruoli dei partecipanti). Elenco puntato, con scadenze/priorità se citate.\n"
    "\n"
    "--- VERSIONE BREVE PER EMAIL ---\n"
    "Sezione condizionale. SOLO se dalla call emerge un aggiornamento da inviare a un cliente/referente, aggiungi una versione breve pronta da inviare: una riga \"Oggetto: ...\" e poi poche righe in tono cordiale e professionale che riassumono cosa è stato fatto e cosa si attende. Se non c'è un destinatario chiaro, OMETTI del tutto questa sezione.\n"
    "\n"
    "REGOLE DI FEDELTÀ (PRIORITARIE su tutto il resto):\n"
    "- Basati ESCLUSIVAMENTE su ciò che è presente nella trascrizione. NON inventare, NON supporre, NON aggiungere dettagli non detti. Se un'informazione non c'è, ometti — non riempire i vuoti.\n"
    "- La COMPLETEZZA viene prima della forma: cattura TUTTI i punti concreti realmente discussi (decisioni, numeri, importi, date, nomi, email, parametri, percorsi, task). Meglio un recap completo e un po' meno elegante che uno pulito ma che perde informazioni.\n"
    "- NON confondere chi ha detto cosa: non attribuire a una persona/ruolo un'affermazione di un'altra. Se l'attribuzione non è certa, usa la forma impersonale invece di indovinare.\n"
    "- NON fondere argomenti distinti in un unico blocco, e NON spezzare lo stesso argomento in più blocchi: un tema = un blocco. Mantieni separato ciò che nella call era separato.\n"
    "- Segui l'ordine e la logica reali della call; non riordinare i fatti in modo che ne cambi il senso.\n"
    "- La struttura qui sotto è una GUIDA, non una gabbia: se un contenuto importante non rientra in nessuna sezione, riportalo comunque; ometti le sezioni non pertinenti invece di forzarle con contenuti dubbi.\n"
    "\n"
    "REGOLE GENERALI:\n"
    "- Scrivi in italiano chiaro e operativo; forma impersonale/passiva per ciò che è stato fatto, attribuisci un responsabile solo alle attività future.\n"
    "- NON usare mai \"Speaker 1/2/3\" nel testo finale: ruoli, nomi reali, o forma impersonale.\n"
    "- Riporta SEMPRE numeri, date, email, nomi, parametri tecnici e percorsi passo-passo citati: sono la parte più utile.\n"
    "- Sii conciso ma completo: niente giri di parole, niente frasi tipo \"Speaker 1 ha ribadito la necessità di...\".\n"
    "- Ometti le sezioni/voci senza contenuto invece di scrivere \"Nessuno\".\n"
    "- Puoi adattare i titoli delle sotto-sezioni al contenuto reale della call.\n";

}  // namespace

// The flag has to describe the transcript that is sent along with the prompt, because the two
// speaker paragraphs make opposite statements about it. With false the result is OPENING,
// SPEAKERS_UNLABELLED, INSTRUCTIONS. The speaker paragraph comes before INSTRUCTIONS because that
// block starts with how to identify people, which builds on what was just said about labels. Each
// call builds a new string that the caller owns.
std::string _build_system_prompt(bool has_speaker_labels) {
    std::string prompt(OPENING);
    prompt += has_speaker_labels ? SPEAKERS_LABELLED : SPEAKERS_UNLABELLED;
    prompt += INSTRUCTIONS;
    return prompt;
}

}  // namespace quillora::recap
