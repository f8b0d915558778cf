// The in-memory form of a BCF archive: what the reader gives and the writer takes.

export type BcfVersion = '2.1' | '3.0';

export interface BcfVec {
  x: number;
  y: number;
  z: number;
}

export interface BcfComponent {
  ifcGuid?: string | undefined;
  originatingSystem?: string | undefined;
  authoringToolId?: string | undefined;
}

export interface BcfViewSetupHints {
  spacesVisible?: boolean | undefined;
  spaceBoundariesVisible?: boolean | undefined;
  openingsVisible?: boolean | undefined;
}

export interface BcfComponents {
  selection?: BcfComponent[] | undefined;
  visibility?:
    | {
        defaultVisibility: boolean;
        exceptions?: BcfComponent[] | undefined;
        viewSetupHints?: BcfViewSetupHints | undefined;
      }
    | undefined;
  coloring?: { color: string; components: BcfComponent[] }[] | undefined;
}

export interface BcfCameraBase {
  cameraViewPoint: BcfVec;
  cameraDirection: BcfVec;
  cameraUpVector: BcfVec;
  aspectRatio?: number | undefined;
}

export interface BcfPerspectiveCamera extends BcfCameraBase {
  /** Degrees. */
  fieldOfView: number;
}

export interface BcfOrthogonalCamera extends BcfCameraBase {
  viewToWorldScale: number;
}

export interface BcfLine {
  startPoint: BcfVec;
  endPoint: BcfVec;
}

export interface BcfClippingPlane {
  location: BcfVec;
  direction: BcfVec;
}

export interface BcfBitmap {
  format: 'PNG' | 'JPG';
  reference: string;
  location: BcfVec;
  normal: BcfVec;
  up: BcfVec;
  height: number;
}

export interface BcfViewpoint {
  guid: string;
  perspectiveCamera?: BcfPerspectiveCamera | undefined;
  orthogonalCamera?: BcfOrthogonalCamera | undefined;
  components?: BcfComponents | undefined;
  lines?: BcfLine[] | undefined;
  clippingPlanes?: BcfClippingPlane[] | undefined;
  bitmaps?: BcfBitmap[] | undefined;
  /** A data URL. */
  snapshot?: string | undefined;
  snapshotData?: Uint8Array | undefined;
  /** Bitmap reference -> data URL, written beside the viewpoint. */
  bitmapData?: Record<string, string> | undefined;
  /** The web viewer's axis section, which has no BCF form; kept in the page, not in archives. */
  section?: BcfAxisSection | undefined;
}

export interface BcfAxisSection {
  axis: 'down' | 'front' | 'side';
  position: number;
  enabled: boolean;
  flipped: boolean;
}

export interface BcfComment {
  guid: string;
  date?: string | undefined;
  author?: string | undefined;
  comment: string;
  viewpointGuid?: string | undefined;
  modifiedDate?: string | undefined;
  modifiedAuthor?: string | undefined;
}

export interface BcfBimSnippet {
  snippetType: string;
  isExternal: boolean;
  reference: string;
  referenceSchema?: string | undefined;
}

export interface BcfDocumentReference {
  guid?: string | undefined;
  isExternal?: boolean | undefined;
  referencedDocument?: string | undefined;
  documentGuid?: string | undefined;
  url?: string | undefined;
  description?: string | undefined;
}

export interface BcfHeaderFile {
  ifcProject?: string | undefined;
  ifcSpatialStructureElement?: string | undefined;
  isExternal?: boolean | undefined;
  filename?: string | undefined;
  date?: string | undefined;
  reference?: string | undefined;
}

export interface BcfTopic {
  guid: string;
  title: string;
  description?: string | undefined;
  topicType?: string | undefined;
  topicStatus?: string | undefined;
  priority?: string | undefined;
  index?: number | undefined;
  creationDate?: string | undefined;
  creationAuthor?: string | undefined;
  modifiedDate?: string | undefined;
  modifiedAuthor?: string | undefined;
  dueDate?: string | undefined;
  assignedTo?: string | undefined;
  stage?: string | undefined;
  labels?: string[] | undefined;
  referenceLinks?: string[] | undefined;
  bimSnippet?: BcfBimSnippet | undefined;
  documentReferences?: BcfDocumentReference[] | undefined;
  relatedTopics?: string[] | undefined;
  comments: BcfComment[];
  viewpoints: BcfViewpoint[];
  header?: BcfHeaderFile[] | undefined;
  /** Files of the topic folder this package does not interpret, by name inside the folder. */
  files?: Record<string, Uint8Array> | undefined;
}

export interface BcfProject {
  version: BcfVersion;
  projectId?: string | undefined;
  name?: string | undefined;
  /** 2.1 only: the project file's ExtensionSchema. */
  extensionSchema?: string | undefined;
  topics: Map<string, BcfTopic>;
  /** Archive files outside topic folders that are not interpreted, by path below the root. */
  files?: Record<string, Uint8Array> | undefined;
}
