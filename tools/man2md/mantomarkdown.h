#ifndef VRZ_MANTOMARKDOWN_H
#define VRZ_MANTOMARKDOWN_H

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

// The manual pages are the one text of the command-line reference: docs/command-line.md is made
// from them by this, and tests/test_docs.cpp fails when the two differ.
namespace vrz {

struct ManPage
{
    QString title; // "vrzbundle(1)"
    QString roff;  // the page's source, as packaging/man holds it
};

// One page as Markdown: its sections as headings, tagged paragraphs as list items, bold as code,
// italic as emphasis. Only the requests and escapes the project's pages use are known; anything else
// fails with the line, so that no text is silently lost from the reference.
bool manPageToMarkdown(const ManPage &page, QString *markdown, QString *error);

// The whole of docs/command-line.md: a preamble, then each page. Every @NAME@ of the sources is
// replaced by its value in substitutions first, as the build configures the installed pages.
bool commandLineReference(const QList<ManPage> &pages, const QMap<QString, QString> &substitutions,
                          QString *markdown, QString *error);

// The page titles and files of the reference, in its order, relative to packaging/man.
QList<QPair<QString, QString>> commandLineReferencePages();

} // namespace vrz

#endif
