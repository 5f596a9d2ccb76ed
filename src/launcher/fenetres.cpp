/*
 * Shows the launcher's GTK windows, each blocking its caller until it is closed.
 * initialiser_fenetres has to run first: it records in a shared flag whether a display exists, and
 * without one the two web windows throw while the error dialog returns quietly. In the chooser, an
 * injected script posts the chosen slug to a native handler, which stores it and destroys the
 * window, ending the loop. In the main window, a response that cannot be displayed becomes a
 * download, whose destination is then asked of the user.
 */
#include "launcher/fenetres.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdexcept>
#include <utility>

namespace solvenar::lanceur {

namespace {

bool affichage = false;

// Tied to each web window's "destroy" signal, so gtk_main returns whether the user closes the
// window or the code destroys it.
void quitter_boucle(GtkWidget*, gpointer) {
  gtk_main_quit();
}

// Shared between choisir_organisation and its message handler. It lives on the stack of
// choisir_organisation, which stays in gtk_main while messages can arrive. The slug remains empty
// if the window is closed without a choice.
struct EtatChoix {
  std::optional<std::string> slug;
  GtkWidget* fenetre = nullptr;
};

// The bridge: the page's solvenar.choisir(slug) lands here.
void message_choisir(WebKitUserContentManager*, WebKitJavascriptResult* resultat, gpointer donnees) {
  auto* etat = static_cast<EtatChoix*>(donnees);
  JSCValue* valeur = webkit_javascript_result_get_js_value(resultat);
  if (jsc_value_is_string(valeur)) {
    // The string returned is a fresh allocation owned by this function, hence the copy into the
    // slug and the g_free.
    gchar* texte = jsc_value_to_string(valeur);
    etat->slug = texte;
    g_free(texte);
  }
  // A double click posts twice: the first choice closes the window, and only once.
  if (etat->fenetre) gtk_widget_destroy(std::exchange(etat->fenetre, nullptr));
}

// Documents the page cannot show, or that the server sends as attachments, are
// downloaded rather than shown.
gboolean decider(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves the decision to WebKit's default handling; only responses are examined, so
  // navigation and new-window requests pass through.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* reponse_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* reponse = webkit_response_policy_decision_get_response(reponse_decision);
  SoupMessageHeaders* entetes = webkit_uri_response_get_http_headers(reponse);
  const char* disposition = entetes ? soup_message_headers_get_one(entetes, "Content-Disposition") : nullptr;
  // Compares just the 10 letters of "attachment", in either case, so a header that goes on with ";
  // filename=..." still matches.
  bool piece_jointe = disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
  if (piece_jointe || !webkit_response_policy_decision_is_mime_type_supported(reponse_decision)) {
    webkit_policy_decision_download(decision);
    // TRUE tells WebKit that the decision has been taken here, so the default handling must not
    // run as well.
    return TRUE;
  }
  return FALSE;
}

gboolean destination(WebKitDownload* telechargement, gchar* nom_suggere, gpointer fenetre) {
  GtkWidget* dialogue = gtk_file_chooser_dialog_new(
      "Enregistrer le document", GTK_WINDOW(fenetre), GTK_FILE_CHOOSER_ACTION_SAVE, "_Annuler",
      GTK_RESPONSE_CANCEL, "_Enregistrer", GTK_RESPONSE_ACCEPT, nullptr);
  // The dialog itself asks before replacing a file. That is why overwriting is then allowed on the
  // download, which would otherwise fail on an existing file the user agreed to replace.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialogue), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialogue), nom_suggere ? nom_suggere : "document");
  if (const char* dl = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialogue), dl);
  if (gtk_dialog_run(GTK_DIALOG(dialogue)) == GTK_RESPONSE_ACCEPT) {
    gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialogue));
    webkit_download_set_allow_overwrite(telechargement, TRUE);
    webkit_download_set_destination(telechargement, uri);
    g_free(uri);
  } else {
    // Reached by the cancel button and also by closing the dialog; without it the download would
    // go on with no destination chosen.
    webkit_download_cancel(telechargement);
  }
  gtk_widget_destroy(dialogue);
  return TRUE;
}

void telechargement_commence(WebKitWebContext*, WebKitDownload* telechargement, gpointer fenetre) {
  // Connected as soon as the download starts, before WebKit asks where to save it.
  g_signal_connect(telechargement, "decide-destination", G_CALLBACK(destination), fenetre);
}

}  // namespace

bool initialiser_fenetres() {
  // Unlike gtk_init, this returns false instead of ending the process when no display can be
  // opened.
  affichage = gtk_init_check(nullptr, nullptr);
  return affichage;
}

std::optional<std::string> choisir_organisation(const std::string& page_html, int hauteur) {
  if (!affichage) throw std::runtime_error("Aucun affichage disponible pour choisir l'organisation");
  EtatChoix etat;
  WebKitUserContentManager* contenu = webkit_user_content_manager_new();
  // The name "choisir" must stay the same here, in the signal detail below and in the script's
  // messageHandlers call, or the choice never arrives.
  webkit_user_content_manager_register_script_message_handler(contenu, "choisir");
  g_signal_connect(contenu, "script-message-received::choisir", G_CALLBACK(message_choisir), &etat);
  // Injected at document start so that window.solvenar exists before the page's own scripts run.
  WebKitUserScript* pont = webkit_user_script_new(
      "window.solvenar = { choisir: function (slug) { "
      "window.webkit.messageHandlers.choisir.postMessage(String(slug)); } };",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contenu, pont);
  webkit_user_script_unref(pont);

  GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  etat.fenetre = fenetre;
  gtk_window_set_title(GTK_WINDOW(fenetre), "Solvenar — Choisir une organisation");
  gtk_window_set_default_size(GTK_WINDOW(fenetre), 480, hauteur);
  GtkWidget* vue = webkit_web_view_new_with_user_content_manager(contenu);
  // The view holds its own reference to the manager, so the local one can be released.
  g_object_unref(contenu);
  gtk_container_add(GTK_CONTAINER(fenetre), vue);
  g_signal_connect(fenetre, "destroy", G_CALLBACK(quitter_boucle), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(vue), page_html.c_str(), nullptr);
  gtk_widget_show_all(fenetre);
  gtk_main();
  return etat.slug;
}

void fenetre_principale(const std::string& adresse) {
  if (!affichage) throw std::runtime_error("Aucun affichage disponible pour ouvrir la fenêtre");
  GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(fenetre), "Solvenar");
  gtk_window_set_default_size(GTK_WINDOW(fenetre), 1400, 900);
  GdkGeometry minimum{};
  minimum.min_width = 1000;
  minimum.min_height = 650;
  gtk_window_set_geometry_hints(GTK_WINDOW(fenetre), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  // Downloads are announced by the context, not by the view. The view is created on this same
  // context so that its downloads reach the handler, which gets the window as parent for the save
  // dialog.
  WebKitWebContext* contexte = webkit_web_context_get_default();
  g_signal_connect(contexte, "download-started", G_CALLBACK(telechargement_commence), fenetre);
  GtkWidget* vue = webkit_web_view_new_with_context(contexte);
  g_signal_connect(vue, "decide-policy", G_CALLBACK(decider), nullptr);
  gtk_container_add(GTK_CONTAINER(fenetre), vue);
  g_signal_connect(fenetre, "destroy", G_CALLBACK(quitter_boucle), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vue), adresse.c_str());
  gtk_widget_show_all(fenetre);
  gtk_main();
}

void dialogue_erreur(const std::string& message) {
  if (!affichage) return;
  // The message goes through "%s" so that a percent sign in it is shown as it is and not read as a
  // format.
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                        message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), "Solvenar - Erreur au démarrage");
  gtk_dialog_run(GTK_DIALOG(d));
  // No main loop is running at this point, so the pending events are handled by hand to make the
  // dialog really vanish from the screen.
  gtk_widget_destroy(d);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace solvenar::lanceur
