// The viewer's saved-view interface, as the panel uses it.
export {
  installSavedViewHost,
  savedViewHost,
  type RestorableView,
  type SavedViewCapture,
  type SavedViewHost,
} from '../../viewer/saved_view/host';
