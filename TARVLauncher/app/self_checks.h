#pragma once
// The self-check mode (--self-test P): exercises the launcher's rules on a scratch folder next to P
// and writes a JSON report there. Needs a QApplication (fonts, alerts) but no window.
#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <map>
#include <stdexcept>

namespace tarv {

// A check that did not hold; what names the check and why.
struct SelfCheckFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs every check against resource folder R; on success writes the report to reportPath and returns
// 0. A failed check stops the run: the reason goes to standard error, no report is written, 1.
int runSelfChecks(const QString& reportPath, const QString& resources);

// The checks themselves; each throws SelfCheckFailure and adds its report keys.
namespace selfcheck {

void require(bool condition, const char* what);

// Files with their exact bytes, compared again after each step that must leave them alone.
using PreservedFiles = std::map<QString, QByteArray>;
void verifyPreserved(const PreservedFiles& files);

void checkFonts(const QString& resources, QJsonObject& report);
void checkTexts(QJsonObject& report);
void checkFailureKeys();
void checkConsent(QJsonObject& report);
void checkPreferences(QJsonObject& report);
void checkDimensions(QJsonObject& report);
// Makes scratch/Dump/CUSA04817; returns it.
QString checkDumpDiscovery(const QString& scratch, QJsonObject& report);
void checkSettings(const QString& scratch, const QString& resources, const QString& dump, QJsonObject& report);
void checkShaderCache(const QString& scratch, const QString& resources, const QString& dump, QJsonObject& report);
void checkMissingFolder(const QString& scratch, const QString& resources, const QString& dump, QJsonObject& report);
void addBundleFacts(const QString& resources, QJsonObject& report);

}  // namespace selfcheck
}  // namespace tarv
