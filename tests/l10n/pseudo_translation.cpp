// Writes a pseudo-translation of a .ts file: every text becomes "[ä" + its source + "]"
// (each plural form too), in German's plural rules. A window drawn with it shows which
// texts went through the translator and which did not.
//
//   lumora-pseudo-translation <in.ts> <out.ts>

#include <QFile>
#include <QString>
#include <QTextStream>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdio>

namespace {

// "Open %1" becomes "[äOpen %1]". Placeholders stay inside the brackets, so arguments filled in
// later end up inside them too.
QString wrapped(const QString& source)
{
    return QStringLiteral("[ä") + source + QStringLiteral("]");
}

} // namespace

// Streams the input once and writes as it goes. A message is held back until its end tag, because
// its source, comment and plural flag arrive separately. Returns 2 for wrong usage, 1 for a
// failure and 0 for success.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <in.ts> <out.ts>\n", argv[0]);
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    QFile out(QString::fromLocal8Bit(argv[2]));
    // The input is opened first: if that fails, the || stops there and an existing output file is
    // not truncated.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot open %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    QXmlStreamReader reader(&in);
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeDTD(QStringLiteral("<!DOCTYPE TS>"));
    writer.writeStartElement(QStringLiteral("TS"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("2.1"));
    writer.writeAttribute(QStringLiteral("language"), QStringLiteral("de_DE"));
    bool numerus = false;
    QString source;
    QString comment;
    int messages = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        const QStringView name = reader.name();
        if (reader.isStartElement()) {
            if (name == u"context") {
                writer.writeStartElement(QStringLiteral("context"));
            } else if (name == u"name") {
                writer.writeTextElement(QStringLiteral("name"), reader.readElementText());
            } else if (name == u"message") {
                // Starts a new message, so all three values are set afresh; otherwise a message
                // without a comment would inherit the one before it.
                numerus = reader.attributes().value(QStringLiteral("numerus")) == u"yes";
                source.clear();
                comment.clear();
            } else if (name == u"source") {
                // readElementText() moves the reader to the matching end tag, so the end-element
                // branch below sees only contexts, messages and elements nobody handles. Old
                // translations and source locations are dropped because no branch picks them up.
                source = reader.readElementText();
            } else if (name == u"comment") {
                comment = reader.readElementText();
            }
        } else if (reader.isEndElement()) {
            if (name == u"context") {
                writer.writeEndElement();
            } else if (name == u"message") {
                writer.writeStartElement(QStringLiteral("message"));
                if (numerus) {
                    writer.writeAttribute(QStringLiteral("numerus"), QStringLiteral("yes"));
                }
                writer.writeTextElement(QStringLiteral("source"), source);
                if (!comment.isEmpty()) {
                    // Qt looks a text up by context, source and this comment together, so leaving
                    // it out would make the lookup miss.
                    writer.writeTextElement(QStringLiteral("comment"), comment);
                }
                writer.writeStartElement(QStringLiteral("translation"));
                // German has two plural forms, singular and plural, so a counted message needs
                // exactly two entries. Both read the same, as only the wrapping matters.
                if (numerus) {
                    writer.writeTextElement(QStringLiteral("numerusform"), wrapped(source));
                    writer.writeTextElement(QStringLiteral("numerusform"), wrapped(source));
                } else {
                    writer.writeCharacters(wrapped(source));
                }
                writer.writeEndElement();
                writer.writeEndElement();
                ++messages;
            }
        }
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    // An input without messages counts as a failure, since a translation that wraps nothing would
    // be useless to its reader. The output is already written by now, so only the exit code tells.
    if (reader.hasError() || messages == 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1],
                     reader.hasError() ? qPrintable(reader.errorString()) : "no messages");
        return 1;
    }
    return 0;
}
