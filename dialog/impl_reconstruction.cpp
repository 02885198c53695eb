// Slots of the page "Surface Reconstruction" and of "Generate Mesh".
#include "dialog/Voxmend_DialogImpl.h"

#include "dialog/lineedit.h"

#include "dialog/outofmemory.h"
#include "dialog/prompt.h"
#include "dialog/waitcursor.h"
#include "host/pointcloud.h"
#include "host/scene.h"
#include "reconstruction/ellipticalsurfels.h"
#include "reconstruction/marchingcubes.h"
#include "reconstruction/particlesimulation.h"

#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QString>

#include <memory>

namespace {

// Adds the surfels as "Elliptical Marching Cubes", active, also when empty.
void addEllipticalObject(const EllipticalMarchingCubes& surfels) {
  // Owned here until the scene takes it below, so an exception while the surfels are being added
  // frees the half-filled object.
  std::unique_ptr<Object> object(new Object("Elliptical Marching Cubes", SurfelInterface::BaseSurfel_PropertyDescriptor));
  SurfelCollection* collection = object->getSurfelCollection();
  // The descriptor lists just the properties that the loop sets: position, normal and the two
  // axes.
  collection->setPropertyDescriptor(SurfelInterface::POSITION | SurfelInterface::NORMAL | SurfelInterface::TANGENT_AXES,
                                    true);
  collection->reserve(static_cast<int>(surfels.positions.size()));
  for (size_t j = 0; j < surfels.positions.size(); ++j) {
    SurfelInterface* s = collection->addSurfel(false);
    s->setPosition(surfels.positions[j]);
    s->setNormal(surfels.normals[j]);
    // axes holds two vectors for each surfel, one after the other: surfel 3 uses entries 6 and 7.
    // It must therefore be twice as long as positions.
    s->setAxes(surfels.axes[2 * j], surfels.axes[2 * j + 1]);
  }
  Scene* scene = Scene::getInstance();
  scene->addObject(object.release(), true, true);
  scene->emitObjectModifiedSignal(false);
  scene->emitRenderFrameSignal();
}

constexpr uint32_t ParticleColour = 0xFFF0F0F0u;

// Adds the particles as "Particle Simulation", active; an active object of
// that name is replaced.
void addParticleObject(const Particles& particles, int reserve) {
  std::unique_ptr<Object> object(new Object("Particle Simulation", SurfelInterface::BaseSurfel_PropertyDescriptor));
  SurfelCollection* collection = object->getSurfelCollection();
  collection->setPropertyDescriptor(SurfelInterface::BaseSurfel_PropertyDescriptor, true);
  // Room is made for the number the caller asks for, which need not equal the number of particles
  // added below.
  collection->reserve(reserve);
  for (size_t i = 0; i < particles.size(); ++i) {
    SurfelInterface* s = collection->addSurfel(false);
    s->setPosition(particles.positions[i]);
    s->setNormal(particles.normals[i]);
    s->setRadius(particles.radii[i]);
    s->setDiffuseColor(ParticleColour);
    s->setSpecularColor(ParticleColour);
    // Clears all flags, so that no particle starts out marked for removal.
    s->setFlags(0);
  }
  Scene* scene = Scene::getInstance();
  // Looked up before addObject makes the new object the active one. Only the active object is
  // compared, so a particle object that is not active stays in the scene beside the new one.
  Object* active = scene->getActiveObject();
  if (active && active->getName() == "Particle Simulation") scene->removeObject(active, false);
  scene->addObject(object.release(), true, true);
  scene->emitObjectModifiedSignal(false);
  scene->emitRenderFrameSignal();
}

}  // namespace

void Voxmend_DialogImpl::handle_GenerateSurfelSurface() {
  guardMemory(this, "the surfels", [&] {
    WaitCursor wait;
    if (!octree) return;
    qDebug("%s", "");
    qDebug("Elliptical Marching Cubes");
    EllipticalMarchingCubes surfels(octree);
    EllipticalSurfelParams params;
    // An unreadable text does not stop the run: it continues with 0, the same value that is put
    // back in the field.
    if (!readFloat(IsoValueLineEdit, params.isoValue, "0.0")) params.isoValue = 0.0f;
    surfels.collect(params);
    addEllipticalObject(surfels);
    qDebug("%s", "");
  });
}

void Voxmend_DialogImpl::handle_InitParticleSimulation() {
  guardMemory(this, "the particles", [&] {
    WaitCursor wait;
    if (!octree) return;
    qDebug("%s", "");
    qDebug("Particle Simulation");
    delete particleSimulation;
    // Needed in case the construction below throws: releaseGrid would otherwise delete the same
    // simulation a second time.
    particleSimulation = nullptr;
    // Kept only once initialised: an allocation failure on the way must not
    // leave a dangling or half-made simulation for Repel and Clear Grid.
    std::unique_ptr<ParticleSimulation> simulation(new ParticleSimulation(octree, PSTargetSizeSpinBox->value()));
    // The slider position becomes a share of its maximum: 25 of 100 gives 0.25. A maximum of 0
    // gives 0 instead of a division by zero.
    const int maximum = PSVariationInfluenceSlider->maximum();
    simulation->variationInfluence =
        maximum != 0 ? static_cast<float>(PSVariationInfluenceSlider->value()) / static_cast<float>(maximum) : 0.0f;
    Particles particles;
    const bool initialised = simulation->initialize(particles);
    // The simulation is kept even when initialize returns false; only an exception discards it. In
    // that case no object is added to the scene, but handle_Repel will still find a simulation to
    // run.
    particleSimulation = simulation.release();
    // Reads through particleSimulation because simulation is null after the release.
    if (initialised) addParticleObject(particles, particleSimulation->targetSize);
    qDebug("%s", "");
  });
}

// A text that is not a number is replaced by "1.0" and the run goes on with 1.
static float readFloatOrOne(QLineEdit* edit) {
  float value = 1.0f;
  return readFloat(edit, value, "1.0") ? value : 1.0f;
}

void Voxmend_DialogImpl::handle_Repel() {
  guardMemory(this, "the repulsion", [&] {
    WaitCursor wait;
    // Needs a simulation made by handle_InitParticleSimulation. The four values below are read
    // again on each run, while the target size and the variation influence stay as they were at
    // initialisation.
    if (!particleSimulation) return;
    particleSimulation->neighbourCount = PSNumberOfNeighborsSpinBox->value();
    particleSimulation->iterationCount = PSNumberOfIterationsSpinBox->value();
    particleSimulation->damping = readFloatOrOne(PSDampingLineEdit);
    particleSimulation->forceScale = readFloatOrOne(PSForceScaleLineEdit);
    // The particles are the active object's surfels, whichever object that is.
    Scene* scene = Scene::getInstance();
    Object* active = scene->getActiveObject();
    if (!active) return;
    SurfelCollection* surfels = active->getSurfelCollection();
    if (surfels->getNofSurfels() == 0) return;
    const PointCloud cloud = toPointCloud(*surfels);
    Particles particles;
    // Only positions and normals are handed in. showStep also reads radii, so repel must have
    // filled them, one for each surfel, before it calls back.
    particles.positions = cloud.positions;
    particles.normals = cloud.normals;
    // Passed to repel as a callback that writes the current particles into the surfels and
    // redraws. Particle i goes to surfel i, so the particles must keep their number and order
    // throughout the run, and the surfels must not be added to or removed meanwhile.
    const auto showStep = [&] {
      for (int i = 0; i < surfels->getNofSurfels(); ++i) {
        SurfelInterface* s = surfels->getSurfel(i);
        s->setPosition(particles.positions[static_cast<size_t>(i)]);
        s->setNormal(particles.normals[static_cast<size_t>(i)]);
        s->setRadius(particles.radii[static_cast<size_t>(i)]);
      }
      scene->emitObjectModifiedSignal(true);
      scene->emitRenderFrameSignal();
    };
    // A false result skips the final signals, but does not undo what showStep has already written
    // to the surfels.
    if (!particleSimulation->repel(particles, showStep)) return;
    // Nothing is copied back here: showStep is the only writer of the surfels, and these signals
    // announce the state it left.
    scene->emitObjectModifiedSignal(true);
    scene->emitRenderFrameSignal();
  });
}

void Voxmend_DialogImpl::handle_GenerateMesh() {
  guardMemory(this, "the mesh", [&] {
    WaitCursor wait;
    if (!octree) return;
    qDebug("%s", "");
    qDebug("Mesh generation");
    QString name = dialogPrompt().getSaveFileName(this, "Mesh.raw", "Triangle List (*.raw)");
    // An empty name ends the slot before a writer is created.
    if (name.isEmpty()) return;
    // "part" becomes "part.raw", while "Mesh.raw" stays as it is. The test is case-sensitive.
    if (!name.contains(".raw")) name += ".raw";
    MeshWriter writer(octree, name);
    // After a failure, status tells a file that could not be opened from one whose writing failed,
    // which selects the message.
    if (!writer.write())
      dialogPrompt().warning(this, "I/O Error",
                             (writer.status == MeshWriter::NotOpened ? "The file could not be opened for writing.\n\n"
                                                                     : "The file could not be written.\n\n") +
                                 name);
    qDebug("%s", "");
  });
}
