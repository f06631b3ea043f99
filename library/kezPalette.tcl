# kezPalette.tcl --
#
#	The default palettes, sourced when the Tk half starts.  Each is made
#	with the palette command, so this file also shows its colour formats
#	and spacings:
#
#	grey	 black to white, two colour names evenly spaced.
#	bluered	 a diverging map from blue through a light neutral grey to red
#		 (the end and middle colours of Moreland's published
#		 diverging map), colour names at irregular steps.
#	rainbow	 hue from blue (240 degrees) round to red (0 degrees) at full
#		 saturation and value, hsv triples evenly spaced.
#	viridis	 a perceptually uniform sequential map from dark violet over
#		 blue and green to yellow: nine samples of its published
#		 colour data, 0..255 rgb triples evenly spaced.

namespace eval ::kez {
    palette create grey -colorformat name -colordata {
	black white
    }

    palette create bluered -colorformat name -colorspacing irregular \
	-colordata {
	0.0 #3b4cc0
	0.5 #dddddd
	1.0 #b40426
    }

    palette create rainbow -colorformat hsv -colordata {
	240 1 1
	180 1 1
	120 1 1
	 60 1 1
	  0 1 1
    }

    palette create viridis -colorformat rgb -colordata {
	 68   1  84
	 71  44 122
	 59  81 139
	 44 113 142
	 33 144 141
	 39 173 129
	 92 200  99
	170 220  50
	253 231  37
    }
}
