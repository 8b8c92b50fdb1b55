// clipboard_text: prints the text on the X clipboard, as UTF-8, to standard
// output. The soak copies the window's log to the clipboard with the keys an
// operator would use (select all, copy) and reads it with this, so the log
// is compared with the simulator's trace without any hook in the program.
#include <QClipboard>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QByteArray text = QGuiApplication::clipboard()->text(QClipboard::Clipboard).toUtf8();
  std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
  return text.isEmpty() ? 1 : 0;
}
