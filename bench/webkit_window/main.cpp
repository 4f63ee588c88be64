// qv_bare_webkit_window: a plain GTK window holding one WebKitWebView that
// loads the page it is given, for comparing what the client's window shows
// with what WebKitGTK shows in a window of its own (same page, same
// display, same cores). The view draws in software, as the client's does.
//
// usage: qv_bare_webkit_window URI [WIDTH HEIGHT]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2) {
        g_printerr("usage: qv_bare_webkit_window URI [WIDTH HEIGHT]\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    const int width = argc >= 4 ? std::atoi(argv[2]) : 1280;
    const int height = argc >= 4 ? std::atoi(argv[3]) : 720;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), width > 0 ? width : 1280, height > 0 ? height : 720);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    gtk_main();
    return 0;
}
