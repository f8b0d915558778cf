// The side rails' panel icons: line drawings on a 24 px grid in the current text colour, one per
// panel id, so that panels whose titles share a first letter are still told apart at a glance.

import type { ComponentChildren } from 'preact';
import { LineIcon } from '../icons';

const Icon = (props: { id: string; children: ComponentChildren }) => (
  <LineIcon class="rail-icon" id={props.id} size={20} weight={1.8}>
    {props.children}
  </LineIcon>
);

const DRAWINGS: Readonly<Record<string, () => ComponentChildren>> = {
  // A root with two children.
  tree: () => (
    <>
      <rect x="3" y="3" width="7" height="5" rx="1" />
      <rect x="13" y="10" width="8" height="4" rx="1" />
      <rect x="13" y="17" width="8" height="4" rx="1" />
      <path d="M6.5 8v11H13M6.5 12H13" />
    </>
  ),
  // A sheet of name and value lines.
  properties: () => (
    <>
      <rect x="4" y="3" width="16" height="18" rx="2" />
      <path d="M8 8h2M12 8h4M8 12h2M12 12h4M8 16h2M12 16h4" />
    </>
  ),
  filter: () => <path d="M3 5h18l-7 8v6l-4 2v-8z" />,
  labels: () => (
    <>
      <path d="M3 12V4h8l10 10-7 7z" />
      <circle cx="7.5" cy="8.5" r="1.5" />
    </>
  ),
  // Two boxes that run into each other.
  clash: () => (
    <>
      <rect x="3" y="3" width="11" height="11" rx="1" />
      <rect x="10" y="10" width="11" height="11" rx="1" />
      <path d="M10 10h4v4h-4z" fill="currentColor" />
    </>
  ),
  // A frame of columns and beams under a roof.
  structure: () => <path d="M4 21V9l8-6 8 6v12M4 13h16M9 21v-8M15 21v-8M3 21h18" />,
  associate: () => (
    <>
      <path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1" />
      <path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1" />
    </>
  ),
  color: () => (
    <>
      <path d="M12 3a9 9 0 1 0 0 18 2 2 0 0 0 1.5-3.3 2 2 0 0 1 1.5-3.3h2.4A3.6 3.6 0 0 0 21 10.8C21 6.5 17 3 12 3z" />
      <circle cx="7.5" cy="11.5" r="1" />
      <circle cx="10" cy="7.5" r="1" />
      <circle cx="15" cy="7.5" r="1" />
    </>
  ),
  // A shield with a check mark: the model checked against its requirements.
  ids: () => (
    <>
      <path d="M12 3l8 3v6c0 4.5-3.4 8.3-8 9-4.6-.7-8-4.5-8-9V6z" />
      <path d="M8.5 12l2.5 2.5 4.5-5" />
    </>
  ),
  tables: () => (
    <>
      <rect x="3" y="4" width="18" height="16" rx="2" />
      <path d="M3 10h18M3 15h18M9 4v16" />
    </>
  ),
  // A speech bubble: topics and their comments.
  bcf: () => (
    <>
      <path d="M4 5h16v11H9l-5 4z" />
      <path d="M8 9h8M8 12h5" />
    </>
  ),
  ai: () => (
    <>
      <path d="M11 3l1.8 5.2L18 10l-5.2 1.8L11 17l-1.8-5.2L4 10l5.2-1.8z" />
      <path d="M18 15l.8 2.2L21 18l-2.2.8L18 21l-.8-2.2L15 18l2.2-.8z" />
    </>
  ),
  // An open book: the data dictionary.
  bsdd: () => (
    <>
      <path d="M12 6c-2-1.5-5-2-8-2v14c3 0 6 .5 8 2 2-1.5 5-2 8-2V4c-3 0-6 .5-8 2z" />
      <path d="M12 6v14" />
    </>
  ),
  // Two sheets side by side with arrows between them: one revision against another.
  compare: () => (
    <>
      <rect x="3" y="4" width="7" height="16" rx="1" />
      <rect x="14" y="4" width="7" height="16" rx="1" />
      <path d="M10.5 9h3l-1.5-1.5M13.5 15h-3l1.5 1.5" />
    </>
  ),
  // A map pin.
  georef: () => (
    <>
      <path d="M12 21s-6-5.6-6-11a6 6 0 0 1 12 0c0 5.4-6 11-6 11z" />
      <circle cx="12" cy="10" r="2.2" />
    </>
  ),
  // A folder with a star: files kept elsewhere.
  gdrive: () => (
    <>
      <path d="M3 7V5h6l2 2h10v12H3z" />
      <path d="M12 10.5l1 2.1 2.3.3-1.7 1.6.4 2.3-2-1.1-2 1.1.4-2.3-1.7-1.6 2.3-.3z" />
    </>
  ),
  plugin: () => (
    <path d="M10 4a2 2 0 1 1 4 0v2h4v4h2a2 2 0 1 1 0 4h-2v4h-4v-2a2 2 0 1 0-4 0v2H6v-4h2a2 2 0 1 0 0-4H6V6h4z" />
  ),
};

/** The ids that have a drawing of their own; any other panel shows the plugin piece. */
export const RAIL_ICON_IDS: readonly string[] = Object.keys(DRAWINGS).filter(
  (id) => id !== 'plugin',
);

/** The icon of a rail's panel button. */
export function RailIcon(props: { id: string }) {
  const id = DRAWINGS[props.id] ? props.id : 'plugin';
  return <Icon id={id}>{DRAWINGS[id]!()}</Icon>;
}
