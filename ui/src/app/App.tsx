import { useEffect } from "react";

export interface AppProps {
  /** Called once, after the application's first render has reached the page. */
  onShown: () => void;
}

export function App({ onShown }: AppProps) {
  useEffect(() => {
    onShown();
  }, [onShown]);
  return <main className="app" />;
}
