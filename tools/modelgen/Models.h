// modelgen: the generated content, one function per file; each returns the file's bytes.
// path is the file below the output folder ("Modelle/Gebaeude/Haus.kxmodel").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TContent = std::vector<uint8_t>;

// Unit solids the program scales to the size in cm: plain meshes with one part.
TContent BoxMesh(const std::string& path);
// The end radii are set to exactly 0, since the float sine of pi is not quite 0 and Lathe closes
// the surface where R = 0.
TContent SphereMesh(const std::string& path);
TContent CylinderMesh(const std::string& path);
TContent RampMesh(const std::string& path);

// Scenery.cpp
TContent Laubbaum(const std::string& path);
TContent Nadelbaum(const std::string& path);
TContent Busch(const std::string& path);
TContent Haus(const std::string& path);
TContent Lampe(const std::string& path);
TContent Kamera(const std::string& path);
TContent Lokschuppen(const std::string& path);
TContent LokschuppenVerbindung(const std::string& path);
TContent Stadthaus(const std::string& path);
TContent Bauernhaus(const std::string& path);
TContent Siedlungshaus(const std::string& path);
TContent Mehrfamilienhaus(const std::string& path);
TContent Bahnhof(const std::string& path);
TContent Stellwerk(const std::string& path);
TContent Bahnsteig(const std::string& path);
TContent Kirche(const std::string& path);
TContent Fabrik(const std::string& path);
TContent Bruecke(const std::string& path);
TContent Tunnelportal(const std::string& path);
TContent AutoRot(const std::string& path);
TContent AutoBlau(const std::string& path);
TContent Lastwagen(const std::string& path);
TContent Bus(const std::string& path);
TContent Felsen(const std::string& path);
TContent Zaun(const std::string& path);
TContent FigurMann(const std::string& path);
TContent FigurFrau(const std::string& path);
TContent Eisenbahner(const std::string& path);
TContent Strassenlaterne(const std::string& path);

// Railway.cpp
TContent Schranke(const std::string& path);
TContent Oberleitungsmast(const std::string& path);
TContent Lok(const std::string& path);
TContent Wagen(const std::string& path);
TContent Formsignal(const std::string& path);
// Rad0 and Rad1 carry no frame mesh. Wheelsets are numbered through both, 0 to 2 in front and 3 to
// 4 behind, each hung at its own wheel radius so that the treads touch y = 0.
TContent Dampflok(const std::string& path);
TContent Diesellok(const std::string& path);
// The underframe is added before the tank's transform is set, as a transform acts on everything
// added after it. The mesh entry is made last, once the builder is full.
TContent Kesselwagen(const std::string& path);
TContent OffenerGueterwagen(const std::string& path);
// The roof arch takes six steps of 30 degrees; the middle one, at 90, gives the top height 4.0 +
// 0.4 = 4.4.
TContent GedeckterGueterwagen(const std::string& path);
// Logs lie in rows of 4, 3 and 2, each row shifted by half the 0.68 spacing: z starts at −1.02,
// then −0.68, then −0.34.
TContent Rungenwagen(const std::string& path);

// Track.cpp
TContent TrackMesh(const std::string& path);
TContent TrackBedMesh(const std::string& path);
TContent PrellbockOhneBett(const std::string& path);
TContent PrellbockMitBett(const std::string& path);
TContent Drehscheibe(const std::string& path);
