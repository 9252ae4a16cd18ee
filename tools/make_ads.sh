#!/bin/sh
# Draws the sample ad bitmaps of the banner: ads/ad000.ad to ad002.ad, 176 x 48 pixels,
# 24-bit BMP (the client loads them by exactly these names, without a .bmp extension). Their
# texts and links live in the client's built-in entries 0 to 2, which it writes as the
# matching .adi files at every start. Needs imagemagick.
#
#     tools/make_ads.sh [assets folder]      (default: assets)
set -eu
out="${1:-assets}/ads"
mkdir -p "$out"

ad() {  # number, title, tagline, accent colour
  convert -size 176x48 xc:'#0b0c0d' \
    -fill none -stroke '#2f3336' -draw 'rectangle 0,0 175,47' \
    -stroke "$4" -draw 'line 6,40 169,40' \
    -stroke none -fill "$4" -font DejaVu-Sans-Bold -pointsize 15 -annotate +8+20 "$2" \
    -fill '#d8e0d8' -font DejaVu-Sans -pointsize 10 -annotate +8+34 "$3" \
    -define bmp:format=bmp3 -type TrueColor "BMP3:$out/ad$1.ad.tmp"
  mv "$out/ad$1.ad.tmp" "$out/ad$1.ad"
}

ad 000 "KAV Network" "Your friends. Their games." '#33d17a'
ad 001 "KAV News" "This week on the network." '#f6d32d'
ad 002 "Frag Ladder" "The weekly Quake II ladder." '#e66100'
