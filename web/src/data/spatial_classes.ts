// The IFC classes of the spatial breakdown, in upper-case keyword spelling, and the tests the
// hierarchy, the tree and the properties panel share: which classes are spatial, which stand for
// a whole facility (a building, bridge, road...), which are space-like.

export const SPATIAL_CLASSES: ReadonlySet<string> = new Set([
  'IFCPROJECT',
  'IFCSITE',
  'IFCBUILDING',
  'IFCBUILDINGSTOREY',
  'IFCSPACE',
  'IFCSPATIALZONE',
  'IFCFACILITY',
  'IFCFACILITYPART',
  'IFCBRIDGE',
  'IFCBRIDGEPART',
  'IFCROAD',
  'IFCROADPART',
  'IFCRAILWAY',
  'IFCRAILWAYPART',
  'IFCMARINEFACILITY',
  'IFCMARINEPART',
  'IFCFACILITYPARTCOMMON',
]);

export const FACILITY_CLASSES: ReadonlySet<string> = new Set([
  'IFCBUILDING',
  'IFCFACILITY',
  'IFCBRIDGE',
  'IFCROAD',
  'IFCRAILWAY',
  'IFCMARINEFACILITY',
]);

export const SPACE_LIKE_CLASSES: ReadonlySet<string> = new Set(['IFCSPACE', 'IFCSPATIALZONE']);

/** True for the classes of the spatial breakdown (any spelling). */
export const isSpatialClass = (type: string) => SPATIAL_CLASSES.has(type.toUpperCase());
/** True for the classes that stand for a whole facility (any spelling). */
export const isFacilityClass = (type: string) => FACILITY_CLASSES.has(type.toUpperCase());
/** True for spaces and spatial zones (any spelling). */
export const isSpaceLikeClass = (type: string) => SPACE_LIKE_CLASSES.has(type.toUpperCase());
