import { FLAVOR, type PlatformKey } from "../api/api";
import logoYoutube from "../assets/logo-youtube.png";
import logoTwitch from "../assets/logo-twitch.png";
import logoGeneric from "../assets/logo.png";

export function logoFor(flavor: PlatformKey | null): string {
  if (flavor === "youtube") return logoYoutube;
  if (flavor === "twitch") return logoTwitch;
  return logoGeneric;
}

export const LOGO = logoFor(FLAVOR);
