/*
 * Gives tests a log they can read, a scene they can fill and signals they can count. A capture
 * works through two file-level variables, the current capture and the handler it replaced, so
 * captures must not overlap in time.
 */
#include "tests/common/testsupport.h"

#include <QTemporaryDir>

#include <memory>

namespace {
LogCapture* activeCapture = nullptr;
QtMessageHandler previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  // Debug and info lines are stored with warning false, all other types with true; the line
  // getters split on that flag.
  if (activeCapture) activeCapture->entries.push_back({type != QtDebugMsg && type != QtInfoMsg, msg});
}
}  // namespace

LogCapture::LogCapture() {
  // Set before the handler goes in, so that the first message already finds its capture.
  activeCapture = this;
  previousHandler = qInstallMessageHandler(captureHandler);
}

LogCapture::~LogCapture() {
  // The old handler returns first; after that no new message is sent to this capture.
  qInstallMessageHandler(previousHandler);
  activeCapture = nullptr;
}

QStringList LogCapture::debugLines() const {
  QStringList out;
  for (const Entry& e : entries)
    if (!e.warning) out << e.text;
  return out;
}

QStringList LogCapture::warningLines() const {
  QStringList out;
  for (const Entry& e : entries)
    if (e.warning) out << e.text;
  return out;
}

QStringList LogCapture::allLines() const {
  QStringList out;
  for (const Entry& e : entries) out << e.text;
  return out;
}

void LogCapture::clear() { entries.clear(); }

void resetScene() { Scene::getInstance()->clear(); }

Object* addCloud(const QString& name, const std::vector<Vector3D>& positions, const std::vector<Vector3D>& normals) {
  Object* object = new Object(name, SurfelInterface::BaseSurfel_PropertyDescriptor);
  SurfelCollection* c = object->getSurfelCollection();
  c->reserve(static_cast<int>(positions.size()));
  for (size_t i = 0; i < positions.size(); ++i) {
    SurfelInterface* s = c->addSurfel(false);
    s->setPosition(positions[i]);
    // Missing normals become +z, so a caller may pass an empty list.
    s->setNormal(i < normals.size() ? normals[i] : Vector3D(0, 0, 1));
    s->setRadius(1.0f);
  }
  Scene::getInstance()->addObject(object, true, false);
  return object;
}

SignalCounter::SignalCounter() {
  Scene* s = Scene::getInstance();
  connections.push_back(QObject::connect(s, &Scene::objectAdded, [this] { ++objectAdded; order.push_back("added"); }));
  connections.push_back(QObject::connect(s, &Scene::objectRemoved, [this] { ++objectRemoved; order.push_back("removed"); }));
  connections.push_back(QObject::connect(s, &Scene::objectModified, [this](bool) { ++objectModified; order.push_back("modified"); }));
  connections.push_back(QObject::connect(s, &Scene::renderFrame, [this] { ++renderFrame; order.push_back("render"); }));
}

SignalCounter::~SignalCounter() {
  // The lambdas hold this object's address, so a signal after its end would write to dead memory.
  for (auto& c : connections) QObject::disconnect(c);
}

QString tempDir() {
  // QTemporaryDir deletes its directory when destroyed; the static list keeps each one until the
  // program exits.
  static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
  dirs.push_back(std::make_unique<QTemporaryDir>());
  return dirs.back()->path();
}
