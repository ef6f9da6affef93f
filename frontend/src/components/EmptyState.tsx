import emptyState from "../assets/empty-state.svg";

/** The empty-state picture (400 x 300), shown at the size and with the alternative text the page gives. */
export function EmptyStatePicture({ alt, width = 200, height = 150 }: { alt: string; width?: number; height?: number }) {
  return <img className="svg" src={emptyState} alt={alt} width={width} height={height} />;
}
