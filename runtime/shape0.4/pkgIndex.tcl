# The shape package: non-rectangular windows through the X Shape extension.
package ifneeded shape 0.4 [list load [file join $dir libshape0.4[info sharedlibextension]] Shape]
