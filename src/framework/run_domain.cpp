// The run's domain taken over by a model object.
#include "framework/run_domain.h"

#include "framework/modelobject.h"

// Copies grid header, row band, output list and zones into the object; the pointers are copied,
// not their arrays, so these must outlive the object's use of them.
void TakeDomain(modelobject& object, const RunDomain& domain, const ZoneSet& zones) {
  object.minToIntEnd = domain.minToIntEnd;
  object.minToIntEndHours = domain.minToIntEnd / 60;
  object.outputListCount = domain.outputListCount;
  object.outputList = domain.outputList;
  object.gridList = domain.gridList;
  object.ncols = domain.ncols;
  object.nrows = domain.nrows;
  object.xllcorner = domain.xllcorner;
  object.yllcorner = domain.yllcorner;
  object.cellsize = domain.cellsize;
  object.nodata = domain.nodata;
  // Zones come from the separate argument, not domain.zones, so a caller can pass another set,
  // such as the unsaturated zone's.
  object.zoneLookup = zones.zoneLookup;
  object.zoneTable = zones.zoneTable;
  object.rowExtents = domain.rowExtents;
  object.zoneCount = zones.zoneCount;
  object.highestZoneCode = zones.highestZoneCode;
  object.firstRow = domain.firstRow;
  object.lastRow = domain.lastRow;
}
